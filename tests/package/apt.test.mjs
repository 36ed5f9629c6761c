// An application installed from its .deb is updated by apt from the repository that
// `corvane-cli release --apt` makes: in a Debian system of the test's own, 1.0.0 is installed from
// its .deb (which brings its APT source and the repository's key, signed-by), its updater reports
// 1.1.0 once that is published and refuses to install it, naming apt; `apt-get update && apt-get
// upgrade` installs 1.1.0; a repository signed by another key is refused by apt.
//
// The Debian system is this machine's own, copy-on-write: an overlay with the machine's root as
// its lower layer and a tmpfs as its upper one, in a mount namespace of the test's, entered with
// chroot. It is Debian 12 with everything the application depends on installed, it is made in
// milliseconds without a download (a debootstrap'ed system would need the window system's
// libraries fetched and installed, a minute or more on a fresh machine), and nothing the test
// installs reaches the machine. apt, dpkg and gpgv inside it are the real ones. Needs root.
//
//   node apt.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  connectPage, editConfig, makeAuthority, makeCli, reportedVersion, runOk, startNginx, tempDir, waitFor,
} from './releases.mjs';

const [runtime, repoRoot] = process.argv.slice(2).map((p) => path.resolve(p));
if (process.getuid() !== 0) {
  console.log('SKIPPED: the Debian system of the test needs root (a mount namespace, chroot)');
  process.exit(0);
}
for (const program of ['nginx', 'openssl', 'gpg', 'apt-ftparchive', 'unshare', 'nsenter']) {
  if (runOk('sh', ['-c', `PATH=$PATH:/usr/sbin command -v ${program} || true`]).trim() === '') {
    console.log(`SKIPPED: ${program} is not installed (tools/setup installs it)`);
    process.exit(0);
  }
}
const begun = Date.now();
const step = (what) => console.log(`${((Date.now() - begun) / 1000).toFixed(1)} s: ${what}`);
const deadline = setTimeout(() => {
  console.error('apt test timed out');
  process.exit(1);
}, 200_000);

const work = tempDir('corvane-apt-');
fs.chmodSync(work, 0o755);
const authority = makeAuthority(path.join(work, 'pki'));
const www = path.join(work, 'www');
fs.mkdirSync(www);
const nginx = await startNginx(work, www, authority);
const BASE = `${nginx.base}/releases`;
const cli = makeCli(repoRoot, runtime, path.join(work, 'keys'));
cli.ok(['keys', 'new']);
cli.ok(['keys', 'new', '--openpgp', '--name', 'Notes Releases <releases@example.org>']);
const otherKey = path.join(work, 'other-apt.key');
cli.ok(['keys', 'new', '--openpgp', otherKey]);
const publicKey = fs.readFileSync(path.join(work, 'keys/corvane/keys/update.key.pub'), 'utf8').split('\n')[1];

runOk(process.execPath, [path.join(repoRoot, 'cli/corvane-cli.js'), 'create', 'aptnotes'], { cwd: work });
const app = path.join(work, 'aptnotes');
fs.writeFileSync(path.join(app, 'resources/icon.svg'),
                 '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#36c"/></svg>\n');
editConfig(app, (config) => {
  config.tokenSecurity = 'none';
  config.dataLocation = 'app';
  config.storageLocation = 'app';
  config.nativeAllowList.push('updater.*');
  config.updater = { endpoints: [`${BASE}/latest.json`], publicKeys: [publicKey] };
  config.package = { summary: 'Notes that update through apt', description: 'A test of updates through apt.',
                     maintainer: 'Notes Team <notes@example.org>', license: 'MIT', icon: '/resources/icon.svg' };
});
const release = (version, extra = []) => {
  editConfig(app, (config) => (config.version = version));
  cli.ok(['release', app, '--apt', '--url', BASE, '-o', path.join(www, 'releases'), ...extra]);
};
release('1.0.0');
const deb = path.join(www, 'releases/1.0.0/aptnotes_1.0.0_amd64.deb');
const lintian = spawnSync('lintian', ['--fail-on', 'error', deb], { encoding: 'utf8' });
assert.equal(lintian.status, 0, lintian.stdout + lintian.stderr);
step('1.0.0 released');

// --- the Debian system ---------------------------------------------------------------------
const holder = spawn('unshare', ['--mount', '--propagation', 'private', 'sleep', 'infinity'], { stdio: 'ignore' });
// However the test ends, its namespace (and the system in it) goes, and what runs in it.
let started = null;
process.on('exit', () => {
  if (started && started.exitCode === null) started.kill('SIGKILL');
  holder.kill('SIGKILL');
});
await waitFor(() => {
  try {
    return fs.readlinkSync(`/proc/${holder.pid}/ns/mnt`) !== fs.readlinkSync('/proc/self/ns/mnt');
  } catch {
    return false;
  }
}, 'the mount namespace');
// The system's package database is the machine's as it was, copied while the machine's own apt
// and dpkg hold off (their locks taken): the lower layer is the live machine, where another
// program may install a package meanwhile, and its half-done state must not show through.
const dpkgState = path.join(work, 'dpkg');
runOk('python3', ['-c', `
import fcntl, os, subprocess, sys
locks = [os.open(f'/var/lib/dpkg/{name}', os.O_RDWR | os.O_CREAT, 0o640) for name in ('lock-frontend', 'lock')]
for fd in locks:
    fcntl.lockf(fd, fcntl.LOCK_EX)
subprocess.run(['cp', '-a', '/var/lib/dpkg', sys.argv[1]], check=True)
`, dpkgState]);
const layers = path.join(work, 'layers');
const root = path.join(layers, 'root');
fs.mkdirSync(layers);
const inNamespace = (script) => runOk('nsenter', ['-t', String(holder.pid), '-m', 'sh', '-c', script]);
inNamespace(`set -e
mount -t tmpfs tmpfs '${layers}'
mkdir '${layers}/upper' '${layers}/work' '${root}'
mount -t overlay overlay -o lowerdir=/,upperdir='${layers}/upper',workdir='${layers}/work' '${root}'
for dir in proc dev sys; do mount --rbind /$dir "${root}/$dir"; done
mkdir -p '${root}${work}'
mount --bind '${work}' '${root}${work}'
mount --bind '${dpkgState}' '${root}/var/lib/dpkg'`);
const apt = { DEBIAN_FRONTEND: 'noninteractive' };
const chroot = (args, env = {}) => spawnSync('nsenter', ['-t', String(holder.pid), '-m', 'chroot', root, 'env',
                                                         ...Object.entries({ ...apt, ...env }).map(([k, v]) => `${k}=${v}`),
                                                         ...args], { encoding: 'utf8' });
const chrootOk = (args) => {
  const result = chroot(args);
  assert.equal(result.status, 0, `${args.join(' ')}:\n${result.stdout}${result.stderr}`);
  return result.stdout;
};
// Only the application's repository is a source, reached through the test's authority; the
// manual pages' index is not rebuilt at every install.
chrootOk(['sh', '-c', `rm -f /etc/apt/sources.list /etc/apt/sources.list.d/* /var/lib/man-db/auto-update
echo 'Acquire::https::localhost::CaInfo "${authority.ca}";' > /etc/apt/apt.conf.d/99corvane-test`]);
const installedVersion = () => chrootOk(['dpkg-query', '-W', '-f=${Version}', 'aptnotes']);
step('the Debian system');

async function startInstalled() {
  started = spawn('nsenter', ['-t', String(holder.pid), '-m', 'chroot', root, 'env', 'HOME=/root',
                              `SSL_CERT_FILE=${authority.ca}`, '/usr/bin/aptnotes', '--mode=cloud'],
                  { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  started.stdout.on('data', (chunk) => (output += chunk));
  started.stderr.on('data', (chunk) => (output += chunk));
  const address = await waitFor(() => output.match(/ is available at (http:\/\/\S+)/), `the installed application:\n${output}`);
  return Number(new URL(address[1]).port);
}
async function stopInstalled() {
  const ended = new Promise((resolve) => started.on('exit', resolve));
  started.kill('SIGTERM');
  await ended;
}

try {
  // --- 1.0.0 from its .deb, with its source and key ------------------------------------------
  chrootOk(['apt-get', 'install', '-y', '-q', '--no-install-recommends', deb]);
  assert.equal(installedVersion(), '1.0.0');
  const sources = chrootOk(['cat', '/etc/apt/sources.list.d/aptnotes.sources']);
  assert.match(sources, new RegExp(`^URIs: ${BASE}/apt$`, 'm'));
  assert.match(sources, /^Signed-By: \/usr\/share\/keyrings\/aptnotes-archive-keyring\.gpg$/m);
  assert.match(chrootOk(['dpkg-query', '-W', '-f=${Conffiles}', 'aptnotes']), /\/etc\/apt\/sources\.list\.d\/aptnotes\.sources/);
  step('1.0.0 installed from its .deb');

  // --- 1.1.0 published: the updater reports it and leaves the install to apt ----------------
  release('1.1.0');
  let port = await startInstalled();
  const page = await connectPage(repoRoot, port);
  const check = await page.call('updater.check');
  assert.equal(check.success, true, JSON.stringify(check));
  assert.equal(check.returnValue.available, true);
  assert.equal(check.returnValue.version, '1.1.0');
  assert.equal(check.returnValue.kind, 'deb');
  assert.equal(check.returnValue.size, fs.statSync(path.join(www, 'releases/1.1.0/aptnotes_1.1.0_amd64.deb')).size);
  for (const method of ['updater.download', 'updater.install']) {
    const refused = await page.call(method, {});
    assert.equal(refused.error?.code, 'CE_UP_PKGMNGR', JSON.stringify(refused));
    assert.match(refused.error.message, /apt-get update && sudo apt-get upgrade/);
  }
  page.close();
  await stopInstalled();
  step('the updater reports 1.1.0 and names apt');

  // --- apt-get update && apt-get upgrade ------------------------------------------------------
  chrootOk(['apt-get', 'update', '-q']);
  chrootOk(['apt-get', 'upgrade', '-y', '-q']);
  assert.equal(installedVersion(), '1.1.0');
  port = await startInstalled();
  assert.equal(await reportedVersion(repoRoot, port), '1.1.0');
  await stopInstalled();
  step('apt upgraded it to 1.1.0');

  // --- a repository signed by another key -----------------------------------------------------
  release('1.2.0', ['--apt-key', otherKey]);
  const update = chroot(['apt-get', 'update', '-q']);
  assert.match(update.stdout + update.stderr, /NO_PUBKEY|not signed|signatures couldn't be verified/);
  chrootOk(['apt-get', 'upgrade', '-y', '-q']);
  assert.equal(installedVersion(), '1.1.0');
  assert.match(chrootOk(['apt-cache', 'policy', 'aptnotes']), /Candidate: 1\.1\.0/);
  step('a repository signed by another key is refused');
} finally {
  if (started && started.exitCode === null) started.kill('SIGKILL');
  holder.kill('SIGKILL');
  nginx.stop();
}
assert.ok(!fs.existsSync('/usr/lib/aptnotes'), 'nothing was installed on the machine itself');
fs.rmSync(work, { recursive: true, force: true });
clearTimeout(deadline);
console.log('ok');
