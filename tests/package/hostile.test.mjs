// What the configuration says reaches every package as text, never as an RPM section, macro or
// scriptlet, a control field, a desktop file line, XML or a manual page request, and no file from
// outside the application goes into a package, through the real `corvane-cli build --deb --rpm
// --tar`:
//  - a table of values no package can hold (description paragraphs that would be the .spec file's
//    %build, %pre and %post with commands, carriage returns and line breaks in names, icons
//    that climb out of the application or lead out through a link): each is refused with its
//    key and the rule, before anything is written, and nothing runs;
//  - one application whose every text is hostile but can be written, built into a folder whose
//    name would run commands in a spec: nothing runs, the .rpm has no scriptlet, lintian,
//    desktop-file-validate and appstreamcli validate accept the packages, each format shows
//    the texts as they were written, and the packages hold the application's files only.
//
//   node hostile.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { tempDir } from '../browser/harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2).map((p) => path.resolve(p));
const cli = path.join(repoRoot, 'cli/corvane-cli.js');
const begun = Date.now();
const step = (what) => console.log(`${((Date.now() - begun) / 1000).toFixed(1)} s: ${what}`);

function runOk(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

const work = fs.realpathSync(tempDir('corvane-hostile-'));
// Every command the hostile texts would run leaves a file here; rpmbuild's scripts and macros
// run with this as HOME, which the folder name below uses.
const markers = path.join(work, 'markers');
const home = path.join(work, 'home');
fs.mkdirSync(markers);
fs.mkdirSync(home);
const leftMarkers = () => [...fs.readdirSync(markers), ...fs.readdirSync(work).filter((name) => /^home\./.test(name))];
const touch = (name) => `touch ${markers}/${name}`;
const build = (app, outDir) => spawnSync(process.execPath, [cli, 'build', app, '--deb', '--rpm', '--tar', '-o', outDir], {
  encoding: 'utf8', cwd: work, env: { ...process.env, HOME: home, CORVANE_RUNTIME: runtimeBinary },
});

// An application with an SVG icon, a link to it inside, and a link to a file outside.
const icon = fs.readFileSync(path.join(repoRoot, 'examples/hello/resources/icon.svg'));
const outsideIcon = path.join(work, 'leak.svg');
fs.writeFileSync(outsideIcon, icon.toString().replace('<svg', '<!-- from outside --><svg'));
function application(folder, config) {
  const app = path.join(work, folder);
  fs.mkdirSync(path.join(app, 'www/art'), { recursive: true });
  fs.writeFileSync(path.join(app, 'www/index.html'), '<p>Quill</p>\n');
  fs.writeFileSync(path.join(app, 'www/art/quill.svg'), icon);
  fs.symlinkSync('art/quill.svg', path.join(app, 'www/icon.svg'));
  fs.symlinkSync(outsideIcon, path.join(app, 'www/outside.svg'));
  fs.writeFileSync(path.join(app, 'corvane.config.json'), JSON.stringify(config, null, 2));
  return app;
}
const plain = () => ({
  applicationId: 'org.example.quill', version: '1.0', documentRoot: '/www/',
  package: {
    name: 'quill', displayName: 'Quill', summary: 'Notes kept in one place', license: 'MIT', icon: '/www/icon.svg',
    maintainer: 'Ann Lee <ann@example.org>', categories: ['Office'],
    description: 'Quill keeps notes in one place and finds them again.',
  },
});

// --- what no package can hold: refused with its key and the rule, before anything is written -
{
  const refusals = [
    ['RPM sections in the description',
     { description: `Quill keeps notes.\n\n%build\n\n${touch('build')}\n\n%pre\n\n${touch('pre')}\n\n` +
                    `%post\n\n${touch('post')}\n\n%PreUn\n\n${touch('preun')}` },
     ['package.description has paragraphs that begin with "%" ("%build", "%pre", "%post", "%PreUn")',
      'rpmbuild reads a line that begins with "%" as a section']],
    ['an RPM condition, a comment and a Debian control statement in the description',
     { description: `Quill.\n\n%if 1\n\n#${touch('comment')}\n\n.NET apps run here.` },
     ['paragraph that begins with "%" ("%if 1")', 'a paragraph that begins with "#"',
      'a paragraph that begins with "." (".NET apps run here.")', 'as a control statement']],
    ['a carriage return and a line break in the names',
     { displayName: 'Quill\rExec=/bin/sh', maintainer: 'Ann\rLee <ann@example.org>',
       summary: 'Notes\nDepends: evil', homepage: 'https://example.org/\u0007' },
     ['package.displayName holds U+000D (a carriage return): it must be one line of text',
      'package.maintainer holds U+000D (a carriage return)',
      'package.summary holds U+000A (a line break)',
      'package.homepage holds U+0007 (a control character)']],
    ['a line break in the window title that names the menu entry, and in the menu\'s words',
     { displayName: undefined, categories: ['Office\nExec=/bin/sh'], keywords: ['notes\r'],
       $title: 'Quill\nIcon=/etc/passwd' },
     ['modes.window.title (the default of package.displayName) holds U+000A (a line break)',
      'package.categories has an item that holds U+000A (a line break)',
      'package.keywords has an item that holds U+000D (a carriage return)']],
    ['what is not text in the description and the copyright',
     { description: 'Quill\u0000 keeps notes.', copyright: '2024 Ann Lee\n.NET Foundation\n\u001b[31m' },
     ['package.description holds U+0000 (a control character): it may hold line breaks and tabs',
      'package.copyright holds U+001B (a control character)']],
    ['a copyright line that begins with "."',
     { copyright: '2024 Ann Lee\n.NET Foundation' },
     ['package.copyright has a line that begins with "."']],
    ...[['/../leak.svg', 'climbs out of the application folder'],
        ['../leak.svg', 'climbs out of the application folder'],
        ['/www/../../leak.svg', 'climbs out of the application folder'],
        [outsideIcon, 'is not a file of the application'],
        ['/www/outside.svg', `is a symbolic link that leads out of the application folder, to ${outsideIcon}`],
        ['/www/missing.svg', 'is not a file of the application']].map(([iconPath, rule]) =>
      [`the icon ${iconPath}`, { icon: iconPath }, [`package.icon ${JSON.stringify(iconPath)} ${rule}`]]),
    ['the window\'s icon that climbs out, as the package\'s icon',
     { icon: undefined, $icon: '/../leak.svg' },
     ['modes.window.icon "/../leak.svg" climbs out of the application folder']],
  ];
  for (const [what, change, expected] of refusals) {
    const config = plain();
    const { $title, $icon, ...packageChange } = change;
    Object.assign(config.package, packageChange);
    if ($title !== undefined || $icon !== undefined) config.modes = { window: { title: $title, icon: $icon } };
    const app = application(`refused-${refusals.findIndex((row) => row[0] === what)}`, config);
    const outDir = path.join(work, 'refused-out');
    const result = build(app, outDir);
    assert.equal(result.status, 1, `${what}: ${result.stdout}${result.stderr}`);
    for (const text of expected) assert.ok(result.stderr.includes(text), `${what}: ${text}\n${result.stderr}`);
    assert.ok(!fs.existsSync(outDir), `${what}: nothing is written`);
    assert.deepEqual(leftMarkers(), [], `${what}: nothing ran`);
  }
}
step('the refused values');

// --- hostile texts that can be written: each format holds them as text -----------------------
const displayName = 'Quill "&" <b>; \\ %{name} $(id) \'quoted\' 100%';
const summary = 'Notes %(touch $HOME.summary) %{lua:os.execute("touch $HOME.lua")} \\%{ kept';
const maintainer = `Ann %(${touch('maintainer')}) Lee <ann@example.org>`;
const homepage = 'https://example.org/%25(id)/%{lua:os.exit(1)}';
const paragraphs = [
  `Quill keeps notes %(${touch('description')}) and %{lua:os.execute("${touch('lua')}")} \\%{ in one ` +
    'place, and a paragraph that ends with a backslash\\',
  '\'Quoted\' words begin this paragraph for the manual page; then a lone . and .so /etc/passwd, ' +
    '<b>&amp;</b> and ]]> follow.',
  Array.from({ length: 30 }, (_, i) => (i % 3 === 1 ? `.dot${i}` : `word${i}`)).join(' '),
  `Lines\n%build\n${touch('build')}\n#comment\n%pre\n${touch('pre')}\n.NET\ttabs and\r\nline breaks`,
];
const written = paragraphs.map((part) => part.replace(/\s+/g, ' '));
const copyright = ['2024 Ann Lee', '2025 Bob Ray', 'License: GPL-3.0+', 'Files: *'];
const hostile = plain();
Object.assign(hostile.package, {
  displayName, summary, maintainer, homepage, description: paragraphs.join('\n\n'),
  copyright: copyright.join('\n').replace('Files', '\r\n\nFiles'), keywords: ['a;b', '%build', '$(id)'],
});
const app = application('hostile', hostile);
// A folder whose name is a macro and a command substitution in a spec and a shell script.
const outDir = path.join(work, 'dist %(touch $HOME.macro) $(touch $HOME.shell)');
{
  const result = build(app, outDir);
  assert.equal(result.status, 0, result.stdout + result.stderr);
}
assert.deepEqual(leftMarkers(), [], 'nothing ran while building');
step('the hostile packages built');
// The packages are looked at from a folder of a plain name: rpm expands the macros of the paths
// it is given to query too.
const packages = path.join(work, 'packages');
fs.mkdirSync(packages);
const packageFile = (suffix) => {
  const name = fs.readdirSync(outDir).find((file) => file.endsWith(suffix));
  fs.copyFileSync(path.join(outDir, name), path.join(packages, name));
  return path.join(packages, name);
};
const [deb, rpm, tar] = ['.deb', '.rpm', '.tar.gz'].map(packageFile);

// Every format installs the same files, the application's own: the icon is the file its link
// inside leads to.
const ID = 'org.example.quill';
const expectedFiles = ['/usr/bin/quill', '/usr/lib/quill/quill', `/usr/share/applications/${ID}.desktop`,
  '/usr/share/doc/quill/copyright', `/usr/share/icons/hicolor/scalable/apps/${ID}.svg`,
  ...[16, 24, 32, 48, 64, 128, 256, 512].map((size) => `/usr/share/icons/hicolor/${size}x${size}/apps/${ID}.png`),
  '/usr/share/man/man1/quill.1.gz', `/usr/share/metainfo/${ID}.metainfo.xml`].sort();
const debFiles = runOk('dpkg-deb', ['-c', deb]).split('\n').filter((line) => line.startsWith('-'))
  .map((line) => line.replace(/^.* \.\//, '/')).filter((file) => file !== '/usr/share/doc/quill/changelog.gz');
// rpm keeps a database in HOME, the test's own.
const inHome = { env: { ...process.env, HOME: home } };
const rpmFiles = runOk('rpm', ['-qlp', rpm], inHome).trim().split('\n').filter((file) => file !== '/usr/lib/quill');
const tarFiles = runOk('tar', ['-tzf', tar]).split('\n').filter((file) => /^quill-1\.0\/usr\/.*[^/]$/.test(file))
  .map((file) => file.slice('quill-1.0'.length));
for (const [format, files] of [['.deb', debFiles], ['.rpm', rpmFiles], ['.tar.gz', tarFiles]]) {
  assert.deepEqual(files.sort(), expectedFiles, format);
}
const unpacked = path.join(work, 'unpacked');
runOk('dpkg-deb', ['-x', deb, unpacked]);
assert.deepEqual(fs.readFileSync(path.join(unpacked, `usr/share/icons/hicolor/scalable/apps/${ID}.svg`)), icon);

// The .rpm: no scriptlet, and every text as it was written.
assert.equal(runOk('rpm', ['-qp', '--scripts', rpm], inHome), '');
const rpmTag = (tag) => runOk('rpm', ['-qp', '--qf', `%{${tag}}`, rpm], inHome);
assert.equal(rpmTag('SUMMARY'), summary);
assert.equal(rpmTag('PACKAGER'), maintainer);
assert.equal(rpmTag('URL'), homepage);
assert.equal(rpmTag('DESCRIPTION'), written.join('\n\n'));

// The .deb: lintian finds nothing to say, the control file has its own fields only, and its
// description reads back as written, with no line a control statement.
const lintian = spawnSync('lintian', ['--fail-on', 'error', deb], { encoding: 'utf8' });
assert.equal(lintian.status, 0, lintian.stdout + lintian.stderr);
assert.doesNotMatch(lintian.stdout, /^[EW]: /m, lintian.stdout);
const control = runOk('dpkg-deb', ['-f', deb]);
assert.deepEqual(control.match(/^[^ \n][^:\n]*(?=:)/gm), ['Package', 'Version', 'Architecture', 'Maintainer',
  'Installed-Size', 'Depends', 'Recommends', 'Section', 'Priority', 'Homepage', 'Description']);
assert.equal(runOk('dpkg-deb', ['-f', deb, 'Maintainer']).trim(), maintainer);
assert.equal(runOk('dpkg-deb', ['-f', deb, 'Homepage']).trim(), homepage);
const [synopsis, ...extended] = runOk('dpkg-deb', ['-f', deb, 'Description']).replace(/\n$/, '').split('\n');
assert.equal(synopsis, summary);
assert.ok(extended.every((line) => line === ' .' || /^ [^ .]/.test(line)), extended.join('\n'));
assert.deepEqual(extended.join('\n').split('\n .\n').map((part) => part.replace(/\n /g, ' ').slice(1)), written);

// The copyright file: one paragraph per part, the copyright continued on lines of its own, one
// License field.
const copyrightFile = fs.readFileSync(path.join(unpacked, 'usr/share/doc/quill/copyright'), 'utf8');
const [header, files] = copyrightFile.trim().split('\n\n');
assert.ok(header.split('\n').includes(`Upstream-Name: ${displayName}`), header);
assert.equal(files, ['Files: *', `Copyright: ${copyright[0]}`, ...copyright.slice(1).map((line) => ` ${line}`),
  'License: MIT'].join('\n'));

// The desktop file and the metainfo: the validators accept them, and they name the application
// as written.
const desktopFile = path.join(unpacked, `usr/share/applications/${ID}.desktop`);
runOk('desktop-file-validate', [desktopFile]);
const desktop = fs.readFileSync(desktopFile, 'utf8');
assert.equal(desktop.match(/^Name=(.*)$/m)[1].replace(/\\\\/g, '\\'), displayName);
assert.match(desktop, /^Keywords=a\\;b;%build;\$\(id\);$/m);
assert.deepEqual(desktop.match(/^[^=\n[]+(?==)/gm), ['Type', 'Name', 'Comment', 'Exec', 'Icon', 'Terminal',
  'Categories', 'Keywords', 'StartupWMClass']);
const metainfoFile = path.join(unpacked, `usr/share/metainfo/${ID}.metainfo.xml`);
runOk('appstreamcli', ['validate', '--no-net', metainfoFile]);
const unxml = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
const metainfo = fs.readFileSync(metainfoFile, 'utf8');
assert.equal(unxml(metainfo.match(/<name>(.*)<\/name>/)[1]), displayName);
assert.deepEqual([...metainfo.matchAll(/<p>(.*)<\/p>/g)].map((match) => unxml(match[1])), written);

// The manual page: groff finds nothing wrong in it, and shows the texts, none as a request.
const manual = zlib.gunzipSync(fs.readFileSync(path.join(unpacked, 'usr/share/man/man1/quill.1.gz')));
// One line a paragraph, without hyphens added.
const rendered = spawnSync('groff', ['-man', '-Tutf8', '-ww', '-P-cbou', '-rLL=5000n', '-rHY=0'],
                           { input: manual, encoding: 'utf8', env: { ...process.env, LANG: 'C.UTF-8' } });
assert.equal(rendered.status, 0, rendered.stderr);
assert.equal(rendered.stderr, '');
const shown = rendered.stdout.replace(/\s+/g, ' ');
assert.ok(shown.includes(displayName), shown);
for (const part of written) assert.ok(shown.includes(part), `${part}\n${shown}`);

// The .tar.gz's install script names the package and nothing of the texts.
const script = runOk('tar', ['-xzOf', tar, 'quill-1.0/install.sh']);
assert.doesNotMatch(script, /touch|lua|Ann/);
assert.deepEqual(leftMarkers(), [], 'nothing ran');
fs.rmSync(work, { recursive: true, force: true });
step('the packages checked');
console.log('ok');
