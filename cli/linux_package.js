// @ts-check
// The application as a Linux desktop application: the tree it installs (the executable under
// /usr/lib/<package>, a launcher in /usr/bin, the desktop file, the icons, the AppStream
// metainfo and the copyright file), made into a .deb or a .tar.gz with an install script.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const zlib = require('zlib');
const { withCarriedModule } = require('./libraries');

// The sizes of the hicolor theme an application icon is given in.
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

const HELP = `The package's details come from corvane.config.json: applicationId, version and the
"package" object:
  name          the package's name (default: the executable's name), lower case
  displayName   the name in the applications menu (default: modes.window.title)
  summary       one line that says what the application is (required)
  description   a few sentences; a blank line starts a paragraph (required)
  maintainer    "Name <address>" (required)
  license       the licence, as an SPDX identifier such as "MIT" (required)
  copyright     the copyright line, or lines (default: this year and the maintainer's name)
  homepage      the application's web address
  icon          an SVG or a square PNG in the application's folder (default:
                modes.window.icon; required)
  categories    the menu's categories (default: ["Utility"])
  keywords      words the menu's search finds the application by
protocols and fileTypes (top level) go into the desktop file's MimeType.
Each text is one line without control characters, but description and copyright may have
line breaks; no paragraph of the description begins with ".", "%" or "#".`;

class PackageError extends Error {}

function which(command) {
    for (const dir of (process.env.PATH || '').split(':')) {
        if (!dir) continue;
        const candidate = path.join(dir, command);
        try {
            fs.accessSync(candidate, fs.constants.X_OK);
            return candidate;
        } catch {
            // not here
        }
    }
    return null;
}

function requireTool(command, debianPackage) {
    const found = which(command);
    if (!found) {
        throw new PackageError(`${command} is needed to build this package; install it with ` +
                               `sudo apt-get install --no-install-recommends ${debianPackage}`);
    }
    return found;
}

function run(command, args, options = {}) {
    const result = childProcess.spawnSync(command, args, { encoding: 'utf8', ...options });
    if (result.error) throw result.error;
    if (result.status !== 0) {
        throw new PackageError(`${path.basename(command)} ${args.join(' ')} failed:\n` +
                               `${result.stderr || result.stdout}`.trim());
    }
    return result.stdout;
}

// Characters no package text may hold, by name for the message: a line break or a carriage
// return would start a line of its own in the control file, the copyright file, the desktop
// file, the .spec file or the manual page, and XML cannot hold most control characters at all.
const CHARACTER_NAMES = {
    '\n': 'a line break', '\r': 'a carriage return', '\t': 'a tab', '\u2028': 'a line separator',
    '\u2029': 'a paragraph separator', '\uFFFE': 'a noncharacter', '\uFFFF': 'a noncharacter',
};

// The first character of `value` that is not one of `allowed` and no package can hold, named
// ("U+000D (a carriage return)"), or null. Half of a UTF-16 pair alone (which JSON can write) is
// no text either.
function strayCharacter(value, allowed = '') {
    for (const character of value) {
        if (allowed.includes(character) || !/[\p{Cc}\u2028\u2029\uFFFE\uFFFF\uD800-\uDFFF]/u.test(character)) continue;
        const code = character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
        const what = /[\uD800-\uDFFF]/u.test(character) ? 'half of a UTF-16 pair, alone' : CHARACTER_NAMES[character];
        return `U+${code} (${what ?? 'a control character'})`;
    }
    return null;
}

// Why a paragraph of the description may not begin with its first character: the Debian
// description, the RPM spec (whose lines rpmbuild reads as sections, conditions or comments
// after their macros are expanded, whatever produced them) and the manual page take a line that
// begins so as something other than text.
const PARAGRAPH_STARTS = {
    '.': 'a Debian description reads a line that begins with "." as a control statement',
    '%': 'rpmbuild reads a line that begins with "%" as a section such as %build or %pre, or ' +
         'as a condition',
    '#': 'rpmbuild reads a line that begins with "#" as a comment and leaves it out',
};

// The lines of a text that may have several (the copyright), each with its spaces made one.
function textLines(text) {
    return text.split(/\r\n|\r|\n/).map((line) => line.replace(/\s+/g, ' ').trim()).filter(Boolean);
}

// The package's details from the configuration, every missing or wrong one named at once. With
// `appDir`, the icon is looked for in it too (see iconSource).
function details(config, name, appDir) {
    const pkg = config.package ?? {};
    const problems = [];
    if (typeof pkg !== 'object' || Array.isArray(pkg)) {
        throw new PackageError('"package" in corvane.config.json must be an object\n\n' + HELP);
    }
    // A text of one line, without control characters; `allowed` names those a text of several
    // lines may hold.
    const text = (key, value, required, allowed = '') => {
        if (value === undefined || value === null || (typeof value === 'string' && !value.trim())) {
            if (required) problems.push(`${key} is missing`);
            return undefined;
        }
        if (typeof value !== 'string') {
            problems.push(`${key} must be a string`);
            return undefined;
        }
        const stray = strayCharacter(value.trim(), allowed);
        if (stray) {
            problems.push(`${key} holds ${stray}: ` + (allowed
                ? 'it may hold line breaks and tabs, but no other control character'
                : 'it must be one line of text, without control characters'));
            return undefined;
        }
        return value.trim();
    };
    const list = (key, value, fallback) => {
        if (value === undefined) return fallback;
        if (!Array.isArray(value) || value.some((item) => typeof item !== 'string' || !item)) {
            problems.push(`${key} must be a list of words`);
            return fallback;
        }
        for (const item of value) {
            const stray = strayCharacter(item);
            if (stray) problems.push(`${key} has an item that holds ${stray}: each must be one line of text`);
        }
        return value;
    };
    const id = text('applicationId', config.applicationId, true);
    if (id !== undefined && !/^[A-Za-z_][\w-]*(\.[A-Za-z_][\w-]*)+$/.test(id)) {
        problems.push(`applicationId "${id}" must be a reverse domain name such as ` +
                      '"org.example.notes": two or more parts joined by ".", each starting with a ' +
                      'letter or "_" and holding only letters, digits, "_" and "-"');
    }
    const version = text('version', config.version, true);
    if (version !== undefined && !/^[0-9][A-Za-z0-9.+~]*$/.test(version)) {
        problems.push(`version "${version}" must start with a digit and hold only letters, ` +
                      'digits, ".", "+" and "~" (such as "1.2.0")');
    }
    const packageName = text('package.name', pkg.name, false) ?? name.toLowerCase();
    if (!/^[a-z0-9][a-z0-9+.-]+$/.test(packageName)) {
        problems.push(`the package name ${JSON.stringify(packageName)} must be two or more ` +
                      'lower-case letters, digits, "+", "-" or "." (set package.name)');
    }
    const maintainer = text('package.maintainer', pkg.maintainer, true);
    if (maintainer !== undefined && !/^[^<>\n]+ <[^<>@\s]+@[^<>\s]+>$/.test(maintainer)) {
        problems.push(`package.maintainer "${maintainer}" must be "Name <address>"`);
    }
    const summary = text('package.summary', pkg.summary, true);
    if (summary !== undefined && summary.length > 80) {
        problems.push('package.summary must be one line of at most 80 characters');
    }
    // Line breaks, tabs and the like are spaces in the description; a blank line starts a
    // paragraph.
    const description = text('package.description', pkg.description, true, '\n\r\t\v\f')
        ?.replace(/\r\n?/g, '\n');
    for (const [start, why] of Object.entries(PARAGRAPH_STARTS)) {
        const parts = description === undefined ? [] : paragraphs(description).filter((part) => part.startsWith(start));
        if (parts.length > 0) {
            const excerpts = parts.map((part) => JSON.stringify(part.length > 40 ? `${part.slice(0, 40)}...` : part));
            problems.push(`package.description has ${parts.length > 1 ? 'paragraphs' : 'a paragraph'} ` +
                          `that begin${parts.length > 1 ? '' : 's'} with "${start}" (${excerpts.join(', ')}): ` +
                          `${why}; begin ${parts.length > 1 ? 'each' : 'it'} with a word`);
        }
    }
    const license = text('package.license', pkg.license, true);
    if (license !== undefined && !/^[A-Za-z0-9.+()\- ]+$/.test(license)) {
        problems.push(`package.license "${license}" must be an SPDX identifier such as "MIT"`);
    }
    const homepage = text('package.homepage', pkg.homepage, false);
    if (homepage !== undefined && !/^https?:\/\/\S+$/.test(homepage)) {
        problems.push(`package.homepage "${homepage}" must be an http or https address`);
    }
    const windowOptions = config.modes?.window ?? {};
    const displayName = text('package.displayName', pkg.displayName, false) ??
        (typeof windowOptions.title === 'string' && windowOptions.title.trim()
            ? text('modes.window.title (the default of package.displayName)', windowOptions.title, false)
            : text('the executable\'s name (the default of package.displayName)', name, false));
    const iconKey = pkg.icon === undefined ? 'modes.window.icon' : 'package.icon';
    const iconValue = pkg.icon ?? windowOptions.icon;
    const icon = text(iconKey, iconValue, false);
    if (iconValue === undefined || iconValue === null || (typeof iconValue === 'string' && !iconValue.trim())) {
        problems.push('package.icon is missing (or modes.window.icon): the menu shows the ' +
                      'application with it; give an SVG or a square PNG of 512 pixels');
    }
    const categories = list('package.categories', pkg.categories, ['Utility']);
    const keywords = list('package.keywords', pkg.keywords, []);
    const protocols = list('protocols', config.protocols, []);
    for (const scheme of protocols) {
        if (!/^[A-Za-z][A-Za-z0-9+.-]*$/.test(scheme)) {
            problems.push(`protocols names ${JSON.stringify(scheme)}, which is not a URL scheme (such as "myapp")`);
        }
    }
    const fileTypes = list('fileTypes', config.fileTypes, []);
    for (const type of fileTypes) {
        if (!/^[\w.+-]+\/[\w.+-]+$/.test(type)) {
            problems.push(`fileTypes names ${JSON.stringify(type)}, which is not a MIME type (such as "text/markdown")`);
        }
    }
    // One holder a line; the copyright file continues the field on each.
    const copyright = textLines(text('package.copyright', pkg.copyright, false, '\n\r\t') ??
        `${new Date().getUTCFullYear()} ${maintainer ? maintainer.replace(/ <.*$/, '') : ''}`);
    if (copyright.some((line) => line.startsWith('.'))) {
        problems.push('package.copyright has a line that begins with ".", which the copyright ' +
                      'file reads as a control statement; begin it with a word');
    }
    const d = { id, version, packageName, maintainer, summary, description, license, homepage,
                displayName, icon, iconKey, categories, keywords, protocols, fileTypes, copyright };
    if (appDir !== undefined && icon !== undefined) {
        const source = iconSource(appDir, d);
        if (typeof source === 'string') problems.push(source);
        else d.iconFile = source.file;
    }
    if (problems.length > 0) {
        throw new PackageError(`corvane.config.json cannot make a package yet:\n` +
                               problems.map((problem) => `  - ${problem}`).join('\n') +
                               `\n\n${HELP}`);
    }
    return d;
}

// The icon's file, `{ file }` (its real path), or what is wrong with it. It is a path in the
// application's folder, as cli.bundleFiles are: neither ".." nor a symbolic link may lead out of
// it, so that no file from elsewhere on the machine goes into a package.
function iconSource(appDir, d) {
    const named = `${d.iconKey} ${JSON.stringify(d.icon)}`;
    const full = path.join(appDir, d.icon);
    if (full !== appDir && !full.startsWith(appDir + path.sep)) {
        return `${named} climbs out of the application folder; name a file in it, such as "/icon.svg"`;
    }
    let real;
    let root;
    try {
        real = fs.realpathSync(full);
        root = fs.realpathSync(appDir);
    } catch {
        return `${named} is not a file of the application (paths are in its folder, such as "/icon.svg")`;
    }
    if (!real.startsWith(root + path.sep)) {
        return `${named} is a symbolic link that leads out of the application folder, to ${real}`;
    }
    if (!fs.statSync(real).isFile()) return `${named} is not a file of the application`;
    return { file: real };
}

// A desktop file's value: backslashes, line breaks, carriage returns and tabs escaped (details()
// lets none of the last three through; this keeps the file whole whatever it is given).
function desktopValue(text) {
    return text.replace(/\\/g, '\\\\').replace(/\n/g, '\\n').replace(/\r/g, '\\r')
        .replace(/\t/g, '\\t');
}

// A list of a desktop file ("a;b;"), with the separator escaped inside items.
function desktopList(items) {
    return items.map((item) => `${desktopValue(item).replace(/;/g, '\\;')};`).join('');
}

function desktopEntry(d, exec) {
    const mimeTypes = [...d.protocols.map((scheme) => `x-scheme-handler/${scheme.toLowerCase()}`),
                       ...d.fileTypes];
    const lines = [
        '[Desktop Entry]',
        'Type=Application',
        `Name=${desktopValue(d.displayName)}`,
        `Comment=${desktopValue(d.summary)}`,
        `Exec=${exec} %U`,
        `Icon=${d.id}`,
        'Terminal=false',
        `Categories=${desktopList(d.categories)}`,
    ];
    if (d.keywords.length > 0) lines.push(`Keywords=${desktopList(d.keywords)}`);
    if (mimeTypes.length > 0) lines.push(`MimeType=${desktopList(mimeTypes)}`);
    lines.push(`StartupWMClass=${d.id}`);
    return lines.join('\n') + '\n';
}

function xml(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;');
}

function paragraphs(text) {
    return text.split(/\n\s*\n/).map((part) => part.replace(/\s+/g, ' ').trim()).filter(Boolean);
}

function metainfo(d) {
    const today = new Date().toISOString().slice(0, 10);
    const lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<component type="desktop-application">',
        `  <id>${xml(d.id)}</id>`,
        '  <metadata_license>FSFAP</metadata_license>',
        `  <project_license>${xml(d.license)}</project_license>`,
        `  <name>${xml(d.displayName)}</name>`,
        `  <summary>${xml(d.summary.replace(/\.$/, ''))}</summary>`,
        '  <description>',
        ...paragraphs(d.description).map((part) => `    <p>${xml(part)}</p>`),
        '  </description>',
        `  <developer_name>${xml(d.maintainer.replace(/ <.*$/, ''))}</developer_name>`,
        `  <launchable type="desktop-id">${xml(d.id)}.desktop</launchable>`,
    ];
    if (d.homepage) lines.push(`  <url type="homepage">${xml(d.homepage)}</url>`);
    lines.push('  <provides>', `    <binary>${xml(d.packageName)}</binary>`);
    for (const type of d.fileTypes) lines.push(`    <mediatype>${xml(type)}</mediatype>`);
    lines.push('  </provides>');
    lines.push('  <content_rating type="oars-1.1"/>');
    lines.push('  <releases>', `    <release version="${xml(d.version)}" date="${today}"/>`,
               '  </releases>');
    lines.push('</component>');
    return lines.join('\n') + '\n';
}

function copyrightFile(d) {
    return [
        'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
        `Upstream-Name: ${d.displayName}`,
        `Upstream-Contact: ${d.maintainer}`,
        ...(d.homepage ? [`Source: ${d.homepage}`] : []),
        '',
        'Files: *',
        // A field of several lines continues on lines that begin with a space.
        `Copyright: ${d.copyright.join('\n ')}`,
        `License: ${d.license}`,
        '',
    ].join('\n');
}

// The width and height of a PNG, from its header.
function pngSize(file) {
    const head = Buffer.alloc(24);
    const fd = fs.openSync(file, 'r');
    try {
        fs.readSync(fd, head, 0, 24, 0);
    } finally {
        fs.closeSync(fd);
    }
    if (head.toString('latin1', 1, 4) !== 'PNG') return null;
    return { width: head.readUInt32BE(16), height: head.readUInt32BE(20) };
}

// The icon in the hicolor sizes (not larger than a PNG given), and an SVG as it is, with a note
// for the sizes left out. The icon is read once, from the file details() found in the
// application, into `scratch`, and the sizes are made from that copy.
function writeIcons(d, share, scratch, note) {
    const source = path.join(scratch, `icon${path.extname(d.icon).toLowerCase()}`);
    fs.writeFileSync(source, fs.readFileSync(d.iconFile));
    const hicolor = path.join(share, 'icons', 'hicolor');
    const svg = /\.svg$/i.test(source);
    let largest = Infinity;
    if (svg) {
        const dir = path.join(hicolor, 'scalable', 'apps');
        fs.mkdirSync(dir, { recursive: true });
        fs.copyFileSync(source, path.join(dir, `${d.id}.svg`));
    } else {
        const size = pngSize(source);
        if (!size) throw new PackageError(`the icon ${d.icon} must be an SVG or a PNG`);
        if (size.width !== size.height) {
            throw new PackageError(`the icon ${d.icon} is ${size.width}×${size.height}; it must be square`);
        }
        largest = size.width;
    }
    const scaler = requireTool('gdk-pixbuf-thumbnailer', 'libgdk-pixbuf2.0-bin');
    const sizes = ICON_SIZES.filter((size) => size <= largest);
    if (sizes.length === 0) throw new PackageError(`the icon ${d.icon} is smaller than 16 pixels`);
    for (const size of sizes) {
        const dir = path.join(hicolor, `${size}x${size}`, 'apps');
        fs.mkdirSync(dir, { recursive: true });
        const target = path.join(dir, `${d.id}.png`);
        run(scaler, ['-s', String(size), source, target]);
        const made = pngSize(target);
        if (!made || made.width !== size || made.height !== size) {
            throw new PackageError(`the icon ${d.icon} could not be scaled to ${size} pixels`);
        }
    }
    if (sizes.length < ICON_SIZES.length) {
        note(`The icon ${d.icon} is ${largest} pixels: the sizes above it are left out. ` +
             'An SVG or a 512-pixel PNG gives them all.');
    }
}

// The files the package installs, in `root` (as if it were /), with `scratch` for what is made on
// the way: the executable is made by `packExecutable(target)`. `installedAs` ("deb", "rpm" or
// none) tells the runtime who updates it: the package manager.
async function stage({ appDir, config, name, root, scratch, packExecutable, note, installedAs = '' }) {
    const d = details(config, name, appDir);
    const usr = path.join(root, 'usr');
    const lib = path.join(usr, 'lib', d.packageName);
    const bin = path.join(usr, 'bin');
    const share = path.join(usr, 'share');
    for (const dir of [lib, bin, path.join(share, 'applications'), path.join(share, 'metainfo'),
                       path.join(share, 'doc', d.packageName)]) {
        fs.mkdirSync(dir, { recursive: true });
    }
    await packExecutable(path.join(lib, d.packageName));
    fs.chmodSync(path.join(lib, d.packageName), 0o755);
    fs.writeFileSync(path.join(bin, d.packageName),
                     launcher(`/usr/lib/${d.packageName}/${d.packageName}`, installedAs), { mode: 0o755 });
    fs.writeFileSync(path.join(share, 'applications', `${d.id}.desktop`),
                     desktopEntry(d, `/usr/bin/${d.packageName}`));
    fs.writeFileSync(path.join(share, 'metainfo', `${d.id}.metainfo.xml`), metainfo(d));
    fs.writeFileSync(path.join(share, 'doc', d.packageName, 'copyright'), copyrightFile(d));
    const man = path.join(share, 'man', 'man1');
    fs.mkdirSync(man, { recursive: true });
    fs.writeFileSync(path.join(man, `${d.packageName}.1.gz`), zlib.gzipSync(manualPage(d), { level: 9 }));
    writeIcons(d, share, scratch, note);
    return d;
}

// The command in /usr/bin: the executable, whose folder is the application's, with the data
// in the user's data home even when root runs it. A package's says which package manager
// updates the application, so that the runtime's updater leaves that to it.
function launcher(executable, installedAs) {
    const kind = installedAs ? ` --installed-as=${installedAs}` : '';
    return `#!/bin/sh\nexec ${executable} --data-location=system --storage-location=system${kind} "$@"\n`;
}

// What the runtime needs for updates beyond what it links: libcurl, which it loads to fetch them
// (and with it the TLS library whose libcrypto checks their signatures).
function updaterNeeds(config) {
    return config.updater && typeof config.updater === 'object';
}

// The APT source and key that a .deb of \`corvane-cli release --apt\` installs, so that apt
// upgrades it from the application's own repository.
function aptSource(d, apt) {
    return ['Types: deb', `URIs: ${apt.url}`, `Suites: ${apt.suite}`, 'Components: main',
            `Signed-By: /usr/share/keyrings/${d.packageName}-archive-keyring.gpg`, ''].join('\n');
}

// Text for the manual page: no backslash escape, and no line that begins as a request.
function roff(text) {
    return text.replace(/\\/g, '\\e').replace(/-/g, '\\-').replace(/^([.'])/gm, '\\&$1');
}

// An argument of .TH, in double quotes, which a quote inside would end; the title line writes it
// with .tl, where "%" stands for the page number, so a per cent sign is written by its code.
function roffArgument(text) {
    return `"${roff(text).replace(/"/g, '\\(dq').replace(/%/g, "\\N'37'")}"`;
}

// The manual page of the command in /usr/bin.
function manualPage(d) {
    const date = new Date().toISOString().slice(0, 10);
    return [
        `.TH ${d.packageName.toUpperCase()} 1 "${date}" "${d.version}" ${roffArgument(d.displayName)}`,
        '.SH NAME',
        `${roff(d.packageName)} \\- ${roff(d.summary.replace(/\.$/, ''))}`,
        '.SH SYNOPSIS',
        `.B ${roff(d.packageName)}`,
        '[\\fIADDRESS\\fR|\\fIFILE\\fR]...',
        '.SH DESCRIPTION',
        ...paragraphs(d.description).flatMap((part, i) => (i > 0 ? ['.PP', roff(part)] : [roff(part)])),
        '.SH FILES',
        `The application keeps its data in \\fI$XDG_DATA_HOME/${roff(d.id)}\\fR`,
        '(by default \\fI~/.local/share/' + roff(d.id) + '\\fR).',
        ...(d.homepage ? ['.SH SEE ALSO', roff(d.homepage)] : []),
    ].join('\n') + '\n';
}

function walk(dir, visit) {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) =>
        a.name < b.name ? -1 : 1)) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) {
            visit(full, true);
            walk(full, visit);
        } else {
            visit(full, false);
        }
    }
}

function changelog(d) {
    const date = new Date().toUTCString().replace(/GMT$/, '+0000');
    return `${d.packageName} (${d.version}) unstable; urgency=medium\n\n` +
           `  * Version ${d.version}.\n\n -- ${d.maintainer}  ${date}\n`;
}

// The answers of dpkg-shlibdeps (seconds each) by the executable's digest: the .deb and the
// .tar.gz of one build ask about the same executable.
const dependsByDigest = new Map();

// The Depends line: what the executable really links, as dpkg-shlibdeps works it out, and what
// the window system's module it carries links (section corvane_gtk), which it loads when a
// window or a desktop service is asked for.
function dependsOf(executable) {
    const digest = crypto.createHash('sha256').update(fs.readFileSync(executable)).digest('hex');
    if (!dependsByDigest.has(digest)) dependsByDigest.set(digest, shlibdepsOf(executable));
    return dependsByDigest.get(digest);
}

function shlibdepsOf(executable) {
    const shlibdeps = requireTool('dpkg-shlibdeps', 'dpkg-dev');
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-shlibdeps-'));
    try {
        fs.mkdirSync(path.join(work, 'debian'));
        fs.writeFileSync(path.join(work, 'debian', 'control'),
                         'Source: app\n\nPackage: app\nArchitecture: any\n');
        const out = withCarriedModule(executable, (module) =>
            run(shlibdeps, ['-O', `-e${executable}`, ...(module ? [`-e${module}`] : [])], { cwd: work }));
        const line = out.split('\n').find((entry) => entry.startsWith('shlibs:Depends='));
        return line ? line.slice('shlibs:Depends='.length).trim() : '';
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
}

function debianDescription(d) {
    const body = paragraphs(d.description).map((part) => {
        const lines = [];
        let line = '';
        // A line that began with "." would be a control statement: a word that begins with one
        // goes with the word before it (details() refuses a paragraph that begins with one).
        const units = part.split(' ').reduce((all, word) => {
            if (word.startsWith('.') && all.length > 0) all[all.length - 1] += ` ${word}`;
            else all.push(word);
            return all;
        }, []);
        for (const unit of units) {
            if (line && line.length + unit.length + 1 > 78) {
                lines.push(` ${line}`);
                line = unit;
            } else {
                line = line ? `${line} ${unit}` : unit;
            }
        }
        if (line) lines.push(` ${line}`);
        return lines.join('\n');
    });
    return `${d.summary.replace(/\.$/, '')}\n${body.join('\n .\n')}`;
}

// `apt` ({ url, suite, keyring }): the repository the package installs as its source.
async function buildDeb({ appDir, config, outDir, name, packExecutable, note, apt = null }) {
    const dpkgDeb = requireTool('dpkg-deb', 'dpkg');
    const work = fs.mkdtempSync(path.join(outDir, '.deb-'));
    try {
        const root = path.join(work, 'root');
        const d = await stage({ appDir, config, name, root, scratch: work, packExecutable, note,
                                installedAs: 'deb' });
        const conffiles = [];
        if (apt) {
            const sources = path.join(root, 'etc', 'apt', 'sources.list.d');
            const keyrings = path.join(root, 'usr', 'share', 'keyrings');
            fs.mkdirSync(sources, { recursive: true });
            fs.mkdirSync(keyrings, { recursive: true });
            fs.writeFileSync(path.join(sources, `${d.packageName}.sources`), aptSource(d, apt));
            fs.writeFileSync(path.join(keyrings, `${d.packageName}-archive-keyring.gpg`), apt.keyring);
            conffiles.push(`/etc/apt/sources.list.d/${d.packageName}.sources`);
            // Debian's own packages leave the sources to the administrator; an application from its
            // vendor's repository brings its source, as a configuration file that dpkg keeps and
            // removes with it (rather than one a maintainer script writes behind dpkg's back).
            const overrides = path.join(root, 'usr', 'share', 'lintian', 'overrides');
            fs.mkdirSync(overrides, { recursive: true });
            fs.writeFileSync(path.join(overrides, d.packageName),
                             `${d.packageName}: package-installs-apt-sources ` +
                             `[etc/apt/sources.list.d/${d.packageName}.sources]\n`);
        }
        const docs = path.join(root, 'usr', 'share', 'doc', d.packageName);
        fs.writeFileSync(path.join(docs, 'changelog.gz'),
                         zlib.gzipSync(changelog(d), { level: 9 }));
        const executable = path.join(root, 'usr', 'lib', d.packageName, d.packageName);
        const depends = [dependsOf(executable), ...(updaterNeeds(config) ? ['libcurl4'] : [])]
            .filter(Boolean).join(', ');
        const architecture = run('dpkg', ['--print-architecture']).trim();
        let bytes = 0;
        const sums = [];
        walk(root, (full, isDir) => {
            fs.chmodSync(full, isDir || full === executable ||
                         full === path.join(root, 'usr', 'bin', d.packageName) ? 0o755 : 0o644);
            if (!isDir) {
                const content = fs.readFileSync(full);
                bytes += content.length;
                // dpkg keeps the sums of configuration files (/etc) itself.
                if (path.relative(root, full).startsWith(`etc${path.sep}`)) return;
                sums.push(`${crypto.createHash('md5').update(content).digest('hex')}  ` +
                          path.relative(root, full));
            }
        });
        const control = [
            `Package: ${d.packageName}`,
            `Version: ${d.version}`,
            `Architecture: ${architecture}`,
            `Maintainer: ${d.maintainer}`,
            `Installed-Size: ${Math.ceil(bytes / 1024)}`,
            ...(depends ? [`Depends: ${depends}`] : []),
            // os.open and the links a page hands to the desktop go through xdg-open.
            'Recommends: xdg-utils',
            'Section: misc',
            'Priority: optional',
            ...(d.homepage ? [`Homepage: ${d.homepage}`] : []),
            `Description: ${debianDescription(d)}`,
        ];
        const debian = path.join(root, 'DEBIAN');
        fs.mkdirSync(debian, { mode: 0o755 });
        fs.writeFileSync(path.join(debian, 'control'), control.join('\n') + '\n', { mode: 0o644 });
        fs.writeFileSync(path.join(debian, 'md5sums'), sums.join('\n') + '\n', { mode: 0o644 });
        if (conffiles.length > 0) {
            fs.writeFileSync(path.join(debian, 'conffiles'), conffiles.join('\n') + '\n', { mode: 0o644 });
        }
        const output = path.join(outDir, `${d.packageName}_${d.version}_${architecture}.deb`);
        const partial = `${output}.partial-${process.pid}`;
        run(dpkgDeb, ['--root-owner-group', '-Zxz', '--build', root, partial]);
        fs.renameSync(partial, output);
        return output;
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
}

const INSTALL_SCRIPT = `#!/bin/sh
# Installs this application for one user (default: into ~/.local) or, as root, for everyone
# (/usr/local); --prefix=DIR names another place, --uninstall takes it away again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -eq 0 ]; then prefix=/usr/local; else prefix="\${XDG_DATA_HOME:-$HOME/.local/share}"; prefix="\${prefix%/share}"; fi
uninstall=false
for arg in "$@"; do
    case "$arg" in
    --prefix=*) prefix="\${arg#--prefix=}" ;;
    --uninstall) uninstall=true ;;
    -h | --help) sed -n '2,3s/^# //p' "$0"; exit 0 ;;
    *) echo "install.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done
# The prefix goes into the launcher and into the desktop file's Exec line, where a space or a
# quote would change what runs: only plain path characters are taken.
case "$prefix" in
/*) ;;
*) echo "install.sh: the prefix must be an absolute path: $prefix" >&2; exit 2 ;;
esac
case "$prefix" in
*[!A-Za-z0-9._+/-]*)
    echo "install.sh: the prefix may hold only letters, digits and . _ + - /: $prefix" >&2
    echo "Name another one with --prefix=DIR." >&2
    exit 2 ;;
esac
files=$(cd "$here/usr" && find . -type f -o -type l | sed 's|^\\./||')
if $uninstall; then
    for file in $files; do rm -f "$prefix/$file"; done
    rmdir "$prefix/lib/@PACKAGE@" 2>/dev/null || true
else
    # window-system.so is the module the executable carries for a window and the desktop's
    # services, beside it only for this check: what it links counts too.
    module=; [ -f "$here/window-system.so" ] && module="$here/window-system.so"
    missing=$(ldd "$here/usr/lib/@PACKAGE@/@PACKAGE@" \${module:+"$module"} 2>/dev/null | sed -n 's/^[[:space:]]*\\([^ ]*\\) => not found.*/\\1/p')
    if [ -n "$missing" ]; then
        echo "install.sh: this system lacks libraries the application needs:" $missing >&2
        echo "On Debian and Ubuntu: sudo apt-get install @DEPENDS@" >&2
        exit 1
    fi
    for file in $files; do
        mkdir -p "$(dirname "$prefix/$file")"
        cp -p "$here/usr/$file" "$prefix/$file"
    done
    sed -i "s|/usr/lib/@PACKAGE@/|$prefix/lib/@PACKAGE@/|" "$prefix/bin/@PACKAGE@"
    sed -i "s|^Exec=/usr/bin/|Exec=$prefix/bin/|" "$prefix/share/applications/@ID@.desktop"
    echo "Installed @PACKAGE@ into $prefix."
fi
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$prefix/share/applications" || true
command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$prefix/share/icons/hicolor/index.theme" ] && gtk-update-icon-cache -q "$prefix/share/icons/hicolor" || true
`;

async function buildTar({ appDir, config, outDir, name, packExecutable, note }) {
    const tar = requireTool('tar', 'tar');
    const work = fs.mkdtempSync(path.join(outDir, '.tar-'));
    try {
        const d0 = details(config, name);
        const top = `${d0.packageName}-${d0.version}`;
        const root = path.join(work, top);
        const d = await stage({ appDir, config, name, root, scratch: work, packExecutable, note });
        const executable = path.join(root, 'usr', 'lib', d.packageName, d.packageName);
        withCarriedModule(executable, (module) =>
            module && fs.copyFileSync(module, path.join(root, 'window-system.so')));
        let depends = '';
        try {
            depends = dependsOf(executable).split(',').map((item) => item.trim().split(' ')[0])
                .filter(Boolean).join(' ');
        } catch {
            depends = '(the packages that hold the libraries named above)';
        }
        // The names are plain (details() holds them to letters, digits and "+-._"): the script
        // quotes none of them. A function as the replacement, so that no "$" in one is a pattern.
        fs.writeFileSync(path.join(root, 'install.sh'), INSTALL_SCRIPT
            .replace(/@PACKAGE@/g, () => d.packageName).replace(/@ID@/g, () => d.id)
            .replace(/@DEPENDS@/g, () => depends), { mode: 0o755 });
        const output = path.join(outDir, `${top}.tar.gz`);
        const partial = `${output}.partial-${process.pid}`;
        run(tar, ['--owner=0', '--group=0', '--numeric-owner', '-czf', partial, '-C', work, top]);
        fs.renameSync(partial, output);
        return output;
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
}

// What the window system's module the executable carries links, as RPM's own reasoning words it
// (RPM reads the files of the package, and the module is inside one of them).
function moduleRequires(executable) {
    const elfdeps = path.join(run('rpm', ['--eval', '%{_rpmconfigdir}']).trim(), 'elfdeps');
    if (!fs.existsSync(elfdeps)) return [];
    return withCarriedModule(executable, (module) =>
        module ? run(elfdeps, ['--requires', module]).split('\n').filter(Boolean) : []);
}

// rpmbuild's folders: rpmbuild expands the macros of the paths it is given more than once and
// puts them into its shell scripts in double quotes, so that a "%(...)" or a "$(...)" in one
// would run. Its work is done in a folder with a plain path (the system's temporary folder, or
// /tmp), never in the output folder, which may be named anything.
function rpmWorkFolder() {
    const plain = (dir) => /^\/[A-Za-z0-9._+/-]*$/.test(dir);
    const base = plain(os.tmpdir()) ? os.tmpdir() : '/tmp';
    return fs.mkdtempSync(path.join(base, 'corvane-rpm-'));
}

// The .spec file's Lua function that reads a text from a file in $CORVANE_TEXTS. What Lua prints is
// taken as it is (no macro in it is expanded), so the texts of the configuration never reach
// the .spec file as its text; a line of it that began with a section's name would still start that
// section, which is why details() refuses a paragraph that begins with "%" or "#".
const RPM_TEXT_FUNCTION = `%{lua:
function corvane_text(name)
  local file = assert(io.open(os.getenv('CORVANE_TEXTS') .. '/' .. name, 'r'))
  local text = file:read('a')
  file:close()
  return text
end
}`;

// RPM's own reasoning gives Requires: the sonames the executable links, and those its window
// system's module links.
async function buildRpm({ appDir, config, outDir, name, packExecutable, note }) {
    const rpmbuild = requireTool('rpmbuild', 'rpm');
    const work = rpmWorkFolder();
    try {
        const root = path.join(work, 'root');
        const d = await stage({ appDir, config, name, root, scratch: work, packExecutable, note,
                                installedAs: 'rpm' });
        const files = [];
        walk(root, (full, isDir) => {
            if (!isDir) files.push(`"/${path.relative(root, full)}"`);
        });
        // Every text of the configuration is a file that the .spec file's Lua function reads; only
        // the name and the version, which details() holds to letters, digits and "+-.~", and
        // the license, an SPDX expression, are written into the .spec file.
        const texts = path.join(work, 'texts');
        fs.mkdirSync(texts);
        const fromFile = (file, value) => {
            fs.writeFileSync(path.join(texts, file), value);
            return `%{lua: print(corvane_text('${file}'))}`;
        };
        const spec = [
            RPM_TEXT_FUNCTION,
            `Name: ${d.packageName}`,
            `Version: ${d.version}`,
            'Release: 1',
            `Summary: ${fromFile('summary', d.summary.replace(/\.$/, ''))}`,
            `License: ${d.license}`,
            ...(d.homepage ? [`URL: ${fromFile('url', d.homepage)}`] : []),
            `Packager: ${fromFile('packager', d.maintainer)}`,
            // elfdeps words these as RPM does; a per cent sign in one would still be a macro.
            ...moduleRequires(path.join(root, 'usr', 'lib', d.packageName, d.packageName))
                .map((requirement) => `Requires: ${requirement.replace(/%/g, '%%')}`),
            ...(updaterNeeds(config) ? ['Requires: libcurl.so.4()(64bit)'] : []),
            // The executable is stripped already, and carries the application as a note that
            // must stay as it is.
            '%define __os_install_post %{nil}',
            '%define debug_package %{nil}',
            // Every application carries the same runtime, with the same build id: links named
            // after it would make two applications' packages conflict.
            '%define _build_id_links none',
            '',
            '%description',
            fromFile('description', paragraphs(d.description).join('\n\n')),
            '',
            '%install',
            'cp -a "$CORVANE_ROOT/." "$RPM_BUILD_ROOT/"',
            '',
            '%files',
            '%defattr(-,root,root,-)',
            `%dir "/usr/lib/${d.packageName}"`,
            ...files,
            '',
        ].join('\n');
        const specFile = path.join(work, `${d.packageName}.spec`);
        fs.writeFileSync(specFile, spec);
        const rpmDir = path.join(work, 'out');
        run(rpmbuild, ['-bb', '--quiet', '--define', `_topdir ${path.join(work, 'top')}`,
                       '--define', `_rpmdir ${rpmDir}`,
                       '--define', '_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm',
                       specFile], { env: { ...process.env, CORVANE_ROOT: root, CORVANE_TEXTS: texts } });
        const built = fs.readdirSync(rpmDir).find((file) => file.endsWith('.rpm'));
        const output = path.join(outDir, built);
        const partial = `${output}.partial-${process.pid}`;
        try {
            fs.copyFileSync(path.join(rpmDir, built), partial);
            fs.renameSync(partial, output);
        } catch (error) {
            fs.rmSync(partial, { force: true });
            throw error;
        }
        return output;
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
}

// Everything a package needs from the configuration, checked before anything is built, with
// every problem named at once.
function check({ appDir, config, name }) {
    details(config, name, appDir);
}

module.exports = { buildDeb, buildTar, buildRpm, check, details, desktopEntry, metainfo, requireTool, run,
                   PackageError, HELP };
