// @ts-check
// `corvane-cli create NAME`: a new application folder from a template, with an application id
// of its own, that runs at once with `corvane-cli dev` and builds with `corvane-cli build`.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const layout = require('./layout');
const { UsageError } = require('./options');
const { commandFrom, shellWord } = require('./invocation');
const placeholders = require('./placeholders');

const options = {
    template: { alias: 't', value: 'TEMPLATE', help: 'the template to start from (default: default)' },
    help: { alias: 'h', help: 'show this text' },
};

const help = () => `Usage: corvane-cli create NAME [--template TEMPLATE]

Makes the application folder NAME (a path; it must not exist, or be empty) from a template: its
corvane.config.json with an application id of its own, its pages, and the client library.

Templates:
  default   a page that shows the system it runs on and counts its visits in storage
  minimal   a page and the client library
  vite      Vite and TypeScript: \`npm run dev\` starts Vite's dev server and the window on it,
            \`npm run build\` checks the types, builds the page into www/ and then the
            executable

Options:
${require('./options').describe(options)}`;

// An id that the runtime keeps as it is (letters, digits, "_" and ".") and that a package takes
// (a reverse domain name: each part starts with a letter or "_"). The random part, eight
// letters, keeps two applications of the same name apart (each has its own data directory).
function applicationId(title) {
    let base = title.toLowerCase().replace(/[^a-z0-9_]+/g, '_').replace(/^_+|_+$/g, '') || 'app';
    if (/^[0-9]/.test(base)) base = `app_${base}`;
    const random = [...crypto.randomBytes(8)].map((byte) => String.fromCharCode(97 + (byte % 26))).join('');
    return `app.${base}.${random}`;
}

// A name npm accepts for the application's own package.json.
function packageName(title) {
    return title.toLowerCase().replace(/[^a-z0-9._-]+/g, '-').replace(/^[-._]+|[-._]+$/g, '') || 'app';
}

// How the new application's package.json names this package: the way the project that
// installed it does (a tarball or folder given as a path is named from the new folder), or
// else this package's own folder.
function packageSpec(target) {
    const project = path.resolve(layout.root, '..', '..');
    if (path.basename(path.dirname(layout.root)) === 'node_modules') {
        try {
            const manifest = JSON.parse(fs.readFileSync(path.join(project, 'package.json'), 'utf8'));
            const spec = manifest.devDependencies?.corvane ?? manifest.dependencies?.corvane;
            if (typeof spec === 'string' && spec.startsWith('file:')) {
                const file = path.resolve(project, spec.slice('file:'.length));
                return `file:${path.relative(target, file) || '.'}`;
            }
            if (typeof spec === 'string') return spec;
        } catch {
            // Installed some other way (globally, for one): use the package's folder.
        }
    }
    return `file:${layout.root}`;
}

function escapeFor(file, text) {
    if (file.endsWith('.json')) return JSON.stringify(text).slice(1, -1);
    if (file.endsWith('.html')) {
        return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
    }
    return text;
}

// Copies a template, filling in {{KEY}} from `values`. npm leaves files named .gitignore out of
// a package, so a template carries them as _gitignore.
function copyTemplate(from, to, values) {
    fs.mkdirSync(to, { recursive: true });
    for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
        const source = path.join(from, entry.name);
        const target = path.join(to, entry.name === '_gitignore' ? '.gitignore' : entry.name);
        if (entry.isDirectory()) {
            copyTemplate(source, target, values);
            continue;
        }
        const text = fs.readFileSync(source, 'utf8')
            .replace(/\{\{(\w+)\}\}/g, (whole, key) => (key in values ? escapeFor(entry.name, values[key]) : whole));
        fs.writeFileSync(target, text);
    }
}

function run(parsed) {
    if (parsed.options.help) {
        console.log(help());
        return 0;
    }
    const [name] = parsed.positionals;
    if (name === undefined) throw new UsageError('NAME is missing');
    const template = parsed.options.template ?? 'default';
    if (!layout.templates().includes(template)) {
        throw new UsageError(`there is no template "${template}"; there are: ${layout.templates().join(', ')}`);
    }
    const target = path.resolve(name);
    const title = path.basename(target);
    if (fs.existsSync(target) && (!fs.statSync(target).isDirectory() || fs.readdirSync(target).length > 0)) {
        throw new UsageError(`${target} already exists and is not an empty folder`);
    }
    // Built beside the target and renamed into place, so a failure leaves nothing half made.
    fs.mkdirSync(path.dirname(target), { recursive: true });
    const work = fs.mkdtempSync(path.join(path.dirname(target), `.${title}-`));
    const values = { NAME: title, APP_ID: applicationId(title), PACKAGE_NAME: packageName(title),
                     CORVANE_SPEC: packageSpec(target), ...placeholders.values(title, path.dirname(target)) };
    try {
        copyTemplate(path.join(layout.templatesDir, template), work, values);
        // The client library goes beside the file the configuration names as the library.
        const config = JSON.parse(fs.readFileSync(path.join(work, 'corvane.config.json'), 'utf8'));
        if (typeof config.cli?.clientLibrary === 'string') {
            const library = path.join(work, path.dirname(config.cli.clientLibrary));
            fs.mkdirSync(library, { recursive: true });
            for (const file of layout.CLIENT_FILES) {
                fs.copyFileSync(path.join(layout.clientDir, file), path.join(library, file));
            }
        }
        // A temporary folder is private to its owner; the application folder is like any other.
        fs.chmodSync(work, 0o777 & ~process.umask());
        if (fs.existsSync(target)) fs.rmdirSync(target);
        fs.renameSync(work, target);
    } catch (error) {
        fs.rmSync(work, { recursive: true, force: true });
        throw error;
    }

    const shown = shellWord(path.relative(process.cwd(), target) || '.');
    const lines = [`Created ${shown} (application id ${values.APP_ID}, template ${template}).`];
    if (fs.existsSync(path.join(target, 'package.json'))) {
        lines.push(`Run it:    cd ${shown} && npm install && npm run dev`,
                   'Test it:   npm test        (on a machine without a display: xvfb-run npm test)',
                   'Build it:  npm run build   (the executable goes to dist/; npm run build -- --deb for a .deb)');
    } else {
        const command = commandFrom(target);
        lines.push(`Run it:    cd ${shown} && ${command} dev`,
                   `Build it:  ${command} build   (the executable goes to dist/)`);
    }
    console.log(lines.join('\n'));
    return 0;
}

module.exports = { options, help, run, positionals: 1, applicationId };
