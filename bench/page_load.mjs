// Page load: a page with 50 scripts and 50 stylesheets of 2 KiB each in headless Chromium,
// served by the runtime and by nginx from the same files, each load in a fresh browser context
// (no cache, new connections), the two servers taking turns. Prints the median time from the
// start of navigation to the load event for both and the ratio runtime/nginx. Goal: at most 1.05.
//
//   node bench/page_load.mjs [runtime, default build/corvane]   (after tools/setup --bench)
//
// Environment: LOADS (page loads per server, default 40). With two or more processors the
// servers run on processor 0 and the browser on processor 1.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(repoRoot, 'package.json'));
const { chromium } = require('playwright-core');

const runtimeBinary = path.resolve(process.argv[2] ?? path.join(repoRoot, 'build/corvane'));
const loads = Number(process.env.LOADS ?? 40);
const nginxBinary = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => fs.existsSync(p));
if (!fs.existsSync(runtimeBinary) || !nginxBinary) {
  console.error('page_load: needs build/corvane (tools/build) and nginx (tools/setup --bench)');
  process.exit(1);
}

const pinned = os.availableParallelism() >= 2 && fs.existsSync('/usr/bin/taskset');
const onServerCpu = (command) => (pinned ? ['taskset', '-c', '0', ...command] : command);
if (pinned) {
  execFileSync('taskset', ['-a', '-p', '-c', '1', String(process.pid)], { stdio: 'ignore' });
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-pageload-'));
fs.chmodSync(work, 0o755);
const www = path.join(work, 'app', 'www');
fs.mkdirSync(path.join(www, 'assets'), { recursive: true });
fs.mkdirSync(path.join(work, 'nginx', 'logs'), { recursive: true });
const filler = 'x'.repeat(2048);
let head = '';
for (let i = 0; i < 50; i++) {
  fs.writeFileSync(path.join(www, 'assets', `s${i}.css`), `.c${i}{color:#${(i * 97).toString(16).padStart(3, '0')}}/*${filler}*/`);
  fs.writeFileSync(path.join(www, 'assets', `m${i}.js`), `window.loaded=(window.loaded||0)+1;/*${filler}*/`);
  head += `<link rel="stylesheet" href="/assets/s${i}.css"><script src="/assets/m${i}.js"></script>\n`;
}
fs.writeFileSync(path.join(www, 'index.html'), `<!DOCTYPE html><html><head>${head}</head><body>page</body></html>`);
execFileSync('chmod', ['-R', 'a+rX', path.join(work, 'app')]);

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const children = [];
function start(command, args) {
  const child = spawn(command[0], [...command.slice(1), ...args], { stdio: 'ignore' });
  children.push(child);
  return child;
}

async function waitServing(url) {
  for (let i = 0; i < 100; i++) {
    try {
      const response = await fetch(url);
      if (response.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`nothing answers at ${url}`);
}

let browser;
try {
  const runtimePort = await freePort();
  const nginxPort = await freePort();
  fs.writeFileSync(path.join(work, 'app', 'corvane.config.json'), JSON.stringify({
    applicationId: 'bench.pageload', enableServer: true, port: runtimePort, documentRoot: '/www/',
    url: '/', logging: { enabled: false },
  }));
  start(onServerCpu([runtimeBinary]), [`--path=${path.join(work, 'app')}`, '--mode=cloud', '--res-mode=directory']);
  fs.writeFileSync(path.join(work, 'nginx', 'nginx.conf'), `worker_processes 1;
daemon off;
pid ${work}/nginx/nginx.pid;
error_log ${work}/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    include /etc/nginx/mime.types;
    client_body_temp_path ${work}/nginx/body;
    proxy_temp_path ${work}/nginx/proxy;
    fastcgi_temp_path ${work}/nginx/fastcgi;
    uwsgi_temp_path ${work}/nginx/uwsgi;
    scgi_temp_path ${work}/nginx/scgi;
    server {
        listen 127.0.0.1:${nginxPort};
        root ${www};
    }
}
`);
  start(onServerCpu([nginxBinary]), ['-p', path.join(work, 'nginx'), '-e', path.join(work, 'nginx', 'logs', 'error.log'), '-c', path.join(work, 'nginx', 'nginx.conf')]);
  const targets = [
    { name: 'runtime', url: `http://127.0.0.1:${runtimePort}/`, times: [] },
    { name: 'nginx', url: `http://127.0.0.1:${nginxPort}/`, times: [] },
  ];
  for (const target of targets) await waitServing(target.url);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  async function loadOnce(target) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(target.url, { waitUntil: 'load' });
    const [timing, loaded] = await page.evaluate(() => [
      performance.getEntriesByType('navigation')[0].loadEventEnd, window.loaded]);
    await context.close();
    if (loaded !== 50) throw new Error(`${target.name}: ${loaded} of 50 scripts ran`);
    return timing;
  }
  for (const target of targets) await loadOnce(target); // warm up
  for (let i = 0; i < loads; i++) {
    for (const target of i % 2 ? targets : [...targets].reverse()) {
      target.times.push(await loadOnce(target));
    }
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`Page with 50 scripts and 50 stylesheets, ${loads} loads per server, fresh context each` +
              (pinned ? ', servers on CPU 0 and the browser on CPU 1' : ''));
  for (const target of targets) {
    console.log(`${target.name.padEnd(8)} median load ${median(target.times).toFixed(1)} ms`);
  }
  const ratio = median(targets[0].times) / median(targets[1].times);
  console.log(`ratio runtime/nginx ${ratio.toFixed(2)} (goal: at most 1.05) ${ratio <= 1.05 ? 'ok' : 'MISSED'}`);
} finally {
  await browser?.close();
  for (const child of children) child.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
