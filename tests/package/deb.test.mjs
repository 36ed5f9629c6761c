// The sample as its users get it: `corvane-cli build --deb` makes the package, the validators
// accept it, apt-get installs it, the desktop's launcher starts it on an X server of the test's
// own with a window manager, as an ordinary user: the window's class is the desktop file's
// StartupWMClass, the page keeps its storage in the user's data home, a second launch and a
// link (xdg-open corvane-hello:...) reach the running instance, a killed instance is replaced,
// and removing the package leaves nothing behind. That part runs as root (it installs a
// package) and is skipped otherwise; the checks of the configuration and the .tar.gz run for
// everyone.
//
//   node deb.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { tempDir } from '../browser/harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2).map((p) => path.resolve(p));
const cli = path.join(repoRoot, 'cli/corvane-cli.js');
const begun = Date.now();
const step = (what) => console.log(`${((Date.now() - begun) / 1000).toFixed(1)} s: ${what}`);

// What a package needs from the configuration is asked for by name, all at once.
{
  const cases = [
    [{}, ['applicationId is missing', 'version is missing', 'package.summary is missing',
          'package.description is missing', 'package.maintainer is missing',
          'package.license is missing', 'package.icon is missing']],
    [{ applicationId: 'notes', version: 'v1', package: { maintainer: 'nobody', summary: 'S', description: 'D',
                                                         license: 'MIT', icon: '/i.png' } },
     ['applicationId "notes" must be a reverse domain name', 'version "v1" must start with a digit',
      'package.maintainer "nobody" must be "Name <address>"']],
  ];
  for (const [config, expected] of cases) {
    const app = tempDir('corvane-deb-config-');
    fs.writeFileSync(path.join(app, 'corvane.config.json'), JSON.stringify(config));
    const result = spawnSync(process.execPath, [cli, 'build', app, '--deb', '-o', path.join(app, 'out')],
                             { encoding: 'utf8', env: { ...process.env, CORVANE_RUNTIME: runtimeBinary } });
    assert.notEqual(result.status, 0);
    for (const text of expected) assert.ok(result.stderr.includes(text), `${text}\n${result.stderr}`);
    assert.ok(!fs.existsSync(path.join(app, 'out')) || fs.readdirSync(path.join(app, 'out')).length === 0);
    fs.rmSync(app, { recursive: true, force: true });
  }
}

// The desktop file names the application's protocols and file types, and desktop-file-validate
// takes it, whatever the names and words hold.
{
  const require = createRequire(import.meta.url);
  const { details, desktopEntry } = require(path.join(repoRoot, 'cli/linux_package.js'));
  const dir = tempDir('corvane-desktop-entry-');
  const config = {
    applicationId: 'org.example.notes', version: '2.0',
    protocols: ['notes', 'Notes-Web'], fileTypes: ['text/markdown', 'application/x-notes'],
    modes: { window: { title: 'Notes; and \\ more', icon: '/icon.svg' } },
    package: { summary: 'Notes for you', description: 'Keeps notes.', maintainer: 'A <a@example.org>',
               license: 'MIT', categories: ['Office'], keywords: ['note', 'a;b'] },
  };
  const entry = desktopEntry(details(config, 'notes'), '/usr/bin/notes');
  assert.match(entry, /^MimeType=x-scheme-handler\/notes;x-scheme-handler\/notes-web;text\/markdown;application\/x-notes;$/m);
  assert.match(entry, /^Name=Notes; and \\\\ more$/m);
  assert.match(entry, /^StartupWMClass=org\.example\.notes$/m);
  fs.writeFileSync(path.join(dir, 'org.example.notes.desktop'), entry);
  runOk('desktop-file-validate', [path.join(dir, 'org.example.notes.desktop')]);
  fs.rmSync(dir, { recursive: true, force: true });
}
step('the configuration checks');
// The packages of the sample, made in one go as an application developer would.
const packages = tempDir('corvane-packages-');
const hasRpmbuild = spawnSync('sh', ['-c', 'command -v rpmbuild']).status === 0;
runOk(process.execPath, [cli, 'build', path.join(repoRoot, 'examples/hello'), '--deb', '--tar',
                         ...(hasRpmbuild ? ['--rpm'] : []), '-o', packages],
      { env: { ...process.env, CORVANE_RUNTIME: runtimeBinary } });
const packageFile = (suffix) => path.join(packages, fs.readdirSync(packages).find((name) => name.endsWith(suffix)));
step('the packages built');

// The .tar.gz for systems without dpkg: its install script puts the same tree into a prefix,
// pointed at that prefix, and takes it away again.
{
  const work = tempDir('corvane-tar-');
  runOk('tar', ['-xzf', packageFile('.tar.gz'), '-C', work]);
  const prefix = path.join(work, 'prefix');
  const script = path.join(work, 'corvane-hello-1.0.0', 'install.sh');
  // A prefix that would change what the launcher or the desktop file runs is refused whole.
  for (const bad of [`${prefix} x`, `${prefix}|x`, `${prefix}"x`, 'relative']) {
    const refused = spawnSync('sh', [script, `--prefix=${bad}`], { encoding: 'utf8' });
    assert.equal(refused.status, 2, refused.stderr);
    assert.match(refused.stderr, /install\.sh: the prefix/);
  }
  assert.ok(!fs.existsSync(prefix), 'a refused prefix wrote nothing');
  // The window system's library is among those checked, though the executable does not link it
  // (the module it carries does): a system without it is told, and nothing is installed.
  const libraries = '/usr/lib/x86_64-linux-gnu';
  if (process.getuid() === 0 && fs.existsSync(path.join(libraries, 'libwebkit2gtk-4.1.so.0'))) {
    fs.mkdirSync(path.join(work, 'system'));
    fs.mkdirSync(path.join(work, 'links'));
    const lacking = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c',
      `mount --bind ${libraries} '${work}/system' && ln -s '${work}'/system/* '${work}/links/' && ` +
      `rm '${work}/links/libwebkit2gtk-4.1.so.0' && mount --bind '${work}/links' ${libraries} && ` +
      `sh '${script}' --prefix='${prefix}'`], { encoding: 'utf8' });
    assert.equal(lacking.status, 1, lacking.stdout + lacking.stderr);
    assert.match(lacking.stderr, /lacks libraries the application needs:.*libwebkit2gtk-4\.1\.so\.0/);
    assert.match(lacking.stderr, /sudo apt-get install .*libwebkit2gtk-4\.1-0/);
    assert.ok(!fs.existsSync(prefix), 'nothing was installed');
  }
  runOk('sh', [script, `--prefix=${prefix}`]);
  assert.match(fs.readFileSync(path.join(prefix, 'bin/corvane-hello'), 'utf8'),
               new RegExp(`^exec ${prefix}/lib/corvane-hello/corvane-hello `, 'm'));
  assert.match(fs.readFileSync(path.join(prefix, 'share/applications/js.corvane.hello.desktop'), 'utf8'),
               new RegExp(`^Exec=${prefix}/bin/corvane-hello %U$`, 'm'));
  assert.ok(fs.existsSync(path.join(prefix, 'share/icons/hicolor/48x48/apps/js.corvane.hello.png')));
  runOk('sh', [script, `--prefix=${prefix}`, '--uninstall']);
  const left = runOk('find', [prefix, '-type', 'f', '!', '-name', 'mimeinfo.cache']).trim();
  assert.equal(left, '', 'the uninstall left files behind');
  fs.rmSync(work, { recursive: true, force: true });
}

step('the .tar.gz');
// The .rpm, where rpmbuild is there to make it: the same files, and requirements from what the
// executable links.
if (hasRpmbuild) {
  const rpm = packageFile('.rpm');
  const files = runOk('rpm', ['-qlp', rpm]).trim().split('\n');
  for (const file of ['/usr/bin/corvane-hello', '/usr/lib/corvane-hello/corvane-hello',
                      '/usr/share/applications/js.corvane.hello.desktop',
                      '/usr/share/icons/hicolor/512x512/apps/js.corvane.hello.png',
                      '/usr/share/metainfo/js.corvane.hello.metainfo.xml']) {
    assert.ok(files.includes(file), `${file} in\n${files.join('\n')}`);
  }
  assert.ok(!files.some((file) => file.includes('.build-id')), files.join('\n'));
  assert.match(runOk('rpm', ['-qp', '--requires', rpm]), /^libwebkit2gtk-4\.1\.so\.0\(\)\(64bit\)$/m);
}

step('the .rpm');
if (process.getuid() !== 0) {
  fs.rmSync(packages, { recursive: true, force: true });
  console.log('SKIPPED: installing a package needs root');
  process.exit(0);
}
const deadline = setTimeout(() => {
  console.error('deb test timed out');
  process.exit(1);
}, 170_000);

const ID = 'js.corvane.hello';
const PACKAGE = 'corvane-hello';
const NOBODY = 65534;
// A launch whose program may leave a process behind that holds no pipe of ours.
function launchOk(args, env) {
  const result = spawnSync('setpriv', args, { env, stdio: 'ignore' });
  assert.equal(result.status, 0, args.join(' '));
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, tries = 400) {
  for (let i = 0; i < tries; ++i) {
    const value = check();
    if (value) return value;
    await sleep(50);
  }
  throw new Error(`gave up waiting for ${what}`);
}

function runOk(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

const work = tempDir('corvane-deb-');
fs.chmodSync(work, 0o755);
const started = [];

// --- the package and its validators --------------------------------------------------------
const deb = packageFile('.deb');
const size = fs.statSync(deb).size;
console.log(`the sample's .deb: ${(size / 1e6).toFixed(2)} MB`);
assert.ok(size <= 2e6, `the sample's .deb is ${size} bytes`);
step('the .deb');
const lintian = spawnSync('lintian', ['--fail-on', 'error', deb], { encoding: 'utf8' });
assert.equal(lintian.status, 0, lintian.stdout + lintian.stderr);
assert.doesNotMatch(lintian.stdout, /^E: /m, lintian.stdout);
// The runtime links no window system; the module it carries does, and the package depends on it.
const depends = runOk('dpkg-deb', ['-f', deb, 'Depends']);
for (const library of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libc6']) assert.match(depends, new RegExp(`\\b${library}\\b`), depends);
// os.open and the links a page hands on need xdg-open.
assert.equal(runOk('dpkg-deb', ['-f', deb, 'Recommends']).trim(), 'xdg-utils');
const unpacked = path.join(work, 'unpacked');
runOk('dpkg-deb', ['-x', deb, unpacked]);
const desktopFile = path.join(unpacked, `usr/share/applications/${ID}.desktop`);
runOk('desktop-file-validate', [desktopFile]);
runOk('appstreamcli', ['validate', '--no-net', path.join(unpacked, `usr/share/metainfo/${ID}.metainfo.xml`)]);
const desktop = fs.readFileSync(desktopFile, 'utf8');
const startupClass = desktop.match(/^StartupWMClass=(.*)$/m)[1];
assert.match(desktop, /^MimeType=.*x-scheme-handler\/corvane-hello;/m);
for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) {
  assert.ok(fs.existsSync(path.join(unpacked, `usr/share/icons/hicolor/${size}x${size}/apps/${ID}.png`)), `${size}`);
}
assert.ok(fs.existsSync(path.join(unpacked, `usr/share/icons/hicolor/scalable/apps/${ID}.svg`)));

step('the validators');
// --- installed with its dependencies (already on the machine: nothing is downloaded) ----------
const apt = { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } };
// Another program installing packages on the machine holds dpkg's lock for a while: wait for it.
const waitForLock = ['-o', 'DPkg::Lock::Timeout=300'];
if (spawnSync('dpkg', ['-s', PACKAGE]).status === 0) runOk('apt-get', [...waitForLock, 'remove', '--purge', '-y', '-q', PACKAGE], apt);
runOk('apt-get', [...waitForLock, 'install', '-y', '-q', '--no-install-recommends', deb], apt);
const installed = runOk('dpkg', ['-L', PACKAGE]).split('\n').filter((line) => line.startsWith('/usr/'));

step('apt-get install');
try {
  // --- a display of the test's own, a window manager, an ordinary user ---------------------
  const displayFd = { read: '' };
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  started.push(xvfb);
  xvfb.stdio[3].on('data', (chunk) => (displayFd.read += chunk));
  const display = `:${(await until('the X server', () => /\n/.test(displayFd.read) && displayFd.read)).trim()}`;
  const home = path.join(work, 'home');
  const runDir = path.join(work, 'run');
  fs.mkdirSync(path.join(home, 'data'), { recursive: true });
  fs.mkdirSync(runDir, { mode: 0o700 });
  for (const dir of [home, path.join(home, 'data'), runDir]) fs.chownSync(dir, NOBODY, NOBODY);
  // The test's own data folder with the desktop file, as the desktop's database sees it.
  const share = path.join(work, 'share');
  fs.mkdirSync(path.join(share, 'applications'), { recursive: true });
  fs.copyFileSync(`/usr/share/applications/${ID}.desktop`, path.join(share, 'applications', `${ID}.desktop`));
  runOk('update-desktop-database', [path.join(share, 'applications')]);
  const env = {
    PATH: '/usr/local/bin:/usr/bin:/bin', DISPLAY: display, HOME: home, USER: 'nobody',
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: runDir, XDG_DATA_DIRS: `${share}:/usr/share`,
  };
  const asUser = ['--reuid', String(NOBODY), '--regid', String(NOBODY), '--clear-groups', '--'];
  const wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  started.push(wm);
  const x = (command, args) => spawnSync(command, args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
  await until('the window manager', () => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout));

  const windowOf = () => x('xdotool', ['search', '--onlyvisible', '--classname', startupClass]).stdout.trim().split('\n')[0];
  const pidOf = (window) => Number(x('xprop', ['-id', window, '_NET_WM_PID']).stdout.match(/= (\d+)/)?.[1]);
  const dataDir = path.join(home, 'data', ID);
  const log = () => (fs.existsSync(path.join(dataDir, 'corvanejs.log')) ? fs.readFileSync(path.join(dataDir, 'corvanejs.log'), 'utf8') : '');

  step('the display');
  // --- the menu's entry starts it ----------------------------------------------------------
  launchOk([...asUser, 'gtk-launch', ID], env);
  let window = await until('the window', windowOf);
  const wmClass = x('xprop', ['-id', window, 'WM_CLASS']).stdout;
  assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "${startupClass}", "${startupClass}"`);
  assert.equal(startupClass, ID);
  const visits = path.join(dataDir, '.storage', 'visits.corstorage');
  await until('the page to count its visit', () => fs.existsSync(visits));
  assert.equal(fs.readFileSync(visits, 'utf8'), '1');
  assert.equal(fs.statSync(visits).uid, NOBODY);
  assert.deepEqual(fs.readdirSync(`/usr/lib/${PACKAGE}`), [PACKAGE], 'nothing written beside the application');

  step('launched from the menu');
  // --- one instance: a second launch hands over and ends, the window comes up -------------
  x('xdotool', ['windowminimize', '--sync', window]);
  const second = runOk('setpriv', [...asUser, `/usr/bin/${PACKAGE}`, 'corvane-hello://second?y=2'], { env });
  assert.doesNotMatch(second, /is available at/);
  await until('the page to hear of the second launch', () => log().includes('The page was opened again with corvane-hello://second?y=2'));
  await until('the window raised', () => x('xdotool', ['getactivewindow']).stdout.trim() === window);

  step('the second launch');
  // --- a link opens it, through the desktop's handler of its scheme ------------------------
  launchOk([...asUser, 'xdg-open', 'corvane-hello://hello?x=1'], env);
  await until('the page to hear of the link', () => log().includes('The page was opened again with corvane-hello://hello?x=1'));

  step('the link');
  // --- killed, the instance is replaced by the next launch ----------------------------------
  const first = pidOf(window);
  assert.ok(first > 0);
  process.kill(first, 'SIGKILL');
  await until('the window to go', () => windowOf() !== window);
  const next = spawn('setpriv', [...asUser, `/usr/bin/${PACKAGE}`], { env, stdio: 'ignore' });
  started.push(next);
  window = await until('the new window', windowOf);
  await until('the next page to count its visit', () => fs.readFileSync(visits, 'utf8') === '2');
  process.kill(pidOf(window), 'SIGTERM');
} finally {
  for (const child of started.reverse()) child.kill('SIGTERM');
  runOk('apt-get', [...waitForLock, 'remove', '--purge', '-y', '-q', PACKAGE], apt);
}
step('apt-get remove');
const left = installed.filter((file) => fs.existsSync(file) && !fs.statSync(file).isDirectory());
assert.deepEqual(left, [], 'files left under /usr');
assert.ok(!fs.existsSync(`/usr/lib/${PACKAGE}`));
fs.rmSync(work, { recursive: true, force: true });
fs.rmSync(packages, { recursive: true, force: true });
clearTimeout(deadline);
console.log('ok');
