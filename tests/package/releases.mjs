// What the update tests and the update benchmark share: a throwaway certificate authority and
// nginx serving release folders over HTTPS on loopback, corvane-cli run as a developer runs it,
// an application made by `corvane-cli create`, the installed application started in cloud mode,
// and a WebSocket client that calls its native methods as a page does.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { freePort, startRuntime, tempDir, waitFor } from '../browser/harness.mjs';

export { freePort, tempDir, waitFor };

export function runOk(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.error) throw result.error;
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} ended with ${result.status}:\n${result.stdout}${result.stderr}`);
  }
  return result.stdout;
}

// corvane-cli of the repository with the runtime `runtime`, its keys under `keys`.
export function makeCli(repoRoot, runtime, keys) {
  const cli = path.join(repoRoot, 'cli/corvane-cli.js');
  const env = { ...process.env, CORVANE_RUNTIME: runtime, XDG_CONFIG_HOME: keys };
  delete env.CORVANE_KEY_PASSPHRASE;
  const run = (args, extra = {}) => spawnSync(process.execPath, [cli, ...args],
                                              { encoding: 'utf8', env: { ...env, ...extra } });
  return {
    run,
    ok(args, extra) {
      const result = run(args, extra);
      if (result.status !== 0) throw new Error(`corvane-cli ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
      return result.stdout;
    },
  };
}

export function readConfig(appDir) {
  return JSON.parse(fs.readFileSync(path.join(appDir, 'corvane.config.json'), 'utf8'));
}

export function editConfig(appDir, change) {
  const config = readConfig(appDir);
  change(config);
  fs.writeFileSync(path.join(appDir, 'corvane.config.json'), `${JSON.stringify(config, null, 2)}\n`);
}

// A certificate authority made by the openssl command, and a certificate for "localhost" that it
// signed.
export function makeAuthority(dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'server.ext'),
                   'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  runOk('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
                    '-subj', '/CN=Corvane update test CA'], { cwd: dir });
  runOk('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'], { cwd: dir });
  runOk('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
                    '-days', '2', '-extfile', 'server.ext', '-out', 'server.pem'], { cwd: dir });
  return { ca: path.join(dir, 'ca.pem'), certificate: path.join(dir, 'server.pem'), key: path.join(dir, 'server.key') };
}

// nginx serving `root` over HTTPS on a free loopback port (tried again on another one when
// something took it meanwhile). `limitRate` slows every answer down (bytes per second).
export async function startNginx(dir, root, authority, { limitRate = 0 } = {}) {
  for (let attempt = 0; ; ++attempt) {
    const port = await freePort();
    fs.writeFileSync(path.join(dir, 'nginx.conf'), `
daemon off;
master_process off;
pid ${dir}/nginx.pid;
error_log ${dir}/nginx-error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path ${dir}/body;
    proxy_temp_path ${dir}/proxy;
    fastcgi_temp_path ${dir}/fastcgi;
    uwsgi_temp_path ${dir}/uwsgi;
    scgi_temp_path ${dir}/scgi;
    types { application/json json; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:${port} ssl;
        ssl_certificate ${authority.certificate};
        ssl_certificate_key ${authority.key};
        root ${root};
        ${limitRate ? `limit_rate ${limitRate};` : ''}
    }
}
`);
    const nginx = spawn('nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'nginx-error.log')],
                        { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, PATH: `${process.env.PATH}:/usr/sbin` } });
    let ended = false;
    let errors = '';
    nginx.stderr.on('data', (chunk) => (errors += chunk));
    nginx.on('exit', () => (ended = true));
    const up = await waitFor(async () => ended || (await fetchable(port)), 'nginx', 10_000).catch(() => false);
    if (up && !ended) {
      // A test that fails leaves no server behind.
      process.on('exit', () => nginx.kill('SIGKILL'));
      return { port, base: `https://localhost:${port}`, stop: () => nginx.kill('SIGTERM') };
    }
    nginx.kill('SIGKILL');
    if (attempt === 2) throw new Error(`nginx did not start: ${errors}${fs.readFileSync(path.join(dir, 'nginx-error.log'), 'utf8')}`);
  }
}

async function fetchable(port) {
  const net = await import('node:net');
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

// Every process whose executable lies in `dir` ends when the test does, however it ends: a
// version that a watch started again runs in a session of its own, which no one else ends.
export function endWithTheTest(dir) {
  process.on('exit', () => {
    for (const pid of processesRunningFrom(dir)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
  });
}

// The processes whose executable lies in `dir` (an installation of the test's), by pid.
export function processesRunningFrom(dir) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${entry}/exe`);
      if (exe.startsWith(`${dir}/`)) found.push(Number(entry));
    } catch {
      // gone, or not ours to look at
    }
  }
  return found;
}

export function processState(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '')[0];
  } catch {
    return null;
  }
}

// The installed application started in cloud mode, trusting the test's authority.
export async function startApp(executable, { ca, env = {}, args = [], mode = 'cloud' } = {}) {
  return startRuntime(executable, args, { env: { ...(ca ? { SSL_CERT_FILE: ca } : {}), ...env }, mode });
}

// A page's side of the native API over a WebSocket: `call(method, data)` resolves with the
// answer's data; `events` collects what the runtime sends by itself.
// `cookie`: the session cookie of a browser that came in through the launch (browser mode).
export async function connectPage(repoRoot, port, { cookie } = {}) {
  const WebSocket = createRequire(path.join(repoRoot, 'package.json'))('ws');
  const headers = cookie ? { Cookie: cookie } : {};
  const globals = await (await fetch(`http://127.0.0.1:${port}/js/corvane.js`, { headers })).text();
  const token = globals.match(/CV_TOKEN\s*=\s*'([^']*)'/)[1];
  const socket = new WebSocket(`ws://127.0.0.1:${port}/`, ['corvane', `corvane.token.${token.split('.')[1]}`],
                               { headers: { ...headers, Origin: `http://127.0.0.1:${port}` } });
  const events = [];
  const pending = new Map();
  let closed = false;
  socket.on('message', (raw) => {
    const message = JSON.parse(raw);
    if (message.id !== undefined && pending.has(message.id)) {
      pending.get(message.id).resolve(message.data);
      pending.delete(message.id);
    } else if (message.event) {
      events.push(message);
    }
  });
  socket.on('close', () => {
    closed = true;
    for (const { reject } of pending.values()) reject(new Error('the connection closed'));
    pending.clear();
  });
  await new Promise((resolve, reject) => {
    socket.on('open', resolve);
    socket.on('error', reject);
  });
  let id = 0;
  return {
    events,
    get closed() {
      return closed;
    },
    call(method, data = {}) {
      const key = String(++id);
      return new Promise((resolve, reject) => {
        pending.set(key, { resolve, reject });
        socket.send(JSON.stringify({ id: key, method, accessToken: token, data }));
      });
    },
    close: () => socket.close(),
  };
}

// The version the running application reports to its page.
export async function reportedVersion(repoRoot, port) {
  const page = await connectPage(repoRoot, port);
  try {
    return (await page.call('app.getConfig')).returnValue.version;
  } finally {
    page.close();
  }
}

// A browser for browser mode that opens nothing by itself: it keeps each launch page the runtime
// gives it (the page that brings a browser in) as `launches/N.html`, for comeIn.
export function standInBrowser(dir) {
  const launches = path.join(dir, 'launches');
  fs.mkdirSync(launches, { recursive: true });
  const script = path.join(dir, 'browser');
  fs.writeFileSync(script, `#!/bin/sh
n=$(ls '${launches}' | wc -l)
cat "$(printf '%s' "$1" | sed 's|^file://||')" > '${launches}/'$n.tmp && mv '${launches}/'$n.tmp '${launches}/'$n.html
`, { mode: 0o755 });
  return { script, launches };
}

// What a browser does with the launch page number `n`: it follows its address, and has the
// session cookie that the application's pages need in browser mode. { port, cookie }.
export async function comeIn(browser, n) {
  const file = path.join(browser.launches, `${n}.html`);
  const page = await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8'), `launch ${n}`);
  const address = page.match(/http:\/\/127\.0\.0\.1:(\d+)\/__corvane_launch\/[\w-]+/);
  if (!address) throw new Error(`no launch address in ${page}`);
  const answer = await fetch(address[0], { redirect: 'manual' });
  const cookie = (answer.headers.get('set-cookie') ?? '').split(';')[0];
  if (!cookie) throw new Error(`the launch answered ${answer.status} without a cookie`);
  return { port: Number(address[1]), cookie };
}
