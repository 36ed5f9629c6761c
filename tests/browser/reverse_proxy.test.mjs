// The sample application in cloud mode behind nginx as a reverse proxy, in a real headless
// browser: the page connects through the proxy with the client library and makes a native call,
// and the proxy's access log, which records every request line, never holds the connect token.
//
//   node reverse_proxy.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { copyExample, freePort, launchBrowser, runCases, startRuntime, tempDir, waitFor } from './harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const deadline = setTimeout(() => {
  console.error('browser test timed out');
  process.exit(1);
}, 90_000);

// nginx in the foreground on a free loopback port, proxying HTTP and WebSocket to `target`, each
// request line and status in `access.log`.
async function startProxy(target) {
  const dir = tempDir('corvane-proxy-');
  const port = await freePort();
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((name) => `${name}_temp_path ${dir}/${name};`).join('\n    ');
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `
daemon off;
master_process off;
pid ${dir}/nginx.pid;
events { worker_connections 64; }
http {
    ${temp}
    log_format lines '$request $status';
    access_log ${dir}/access.log lines;
    map $http_upgrade $connection_upgrade { default upgrade; '' close; }
    server {
        listen 127.0.0.1:${port};
        location / {
            proxy_pass http://127.0.0.1:${target};
            proxy_http_version 1.1;
            proxy_set_header Host $http_host;
            proxy_set_header Upgrade $http_upgrade;
            proxy_set_header Connection $connection_upgrade;
        }
    }
}
`);
  const child = spawn('/usr/sbin/nginx', ['-p', dir, '-c', `${dir}/nginx.conf`, '-e', `${dir}/error.log`],
                      { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await waitFor(() => new Promise((resolve) => {
    const probe = net.connect(port, '127.0.0.1', () => (probe.destroy(), resolve(true)));
    probe.on('error', () => resolve(false));
  }), 'nginx to listen');
  return {
    url: `http://127.0.0.1:${port}/`,
    log: () => (fs.existsSync(`${dir}/access.log`) ? fs.readFileSync(`${dir}/access.log`, 'utf8') : ''),
    async stop() {
      child.kill('SIGTERM');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

const appDir = copyExample(repoRoot, 'hello', 'corvane-browser-');
const runtime = await startRuntime(runtimeBinary, [`--path=${appDir}`]);
const proxy = await startProxy(runtime.port);
const browser = await launchBrowser(repoRoot);
const page = await browser.newPage();

const ok = await runCases([
  ['the page connects through the proxy and calls the runtime', async () => {
    await page.goto(proxy.url);
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Connected to the runtime.');
    const reply = await page.evaluate(() => window.Corvane.call('os.getEnv', { key: 'PATH' }));
    assert.equal(typeof reply.returnValue, 'string');
  }],

  ['the proxy logged the upgrade, and no request line holds the connect token', async () => {
    const token = await page.evaluate(() => CV_TOKEN);
    const connectToken = token.slice(token.indexOf('.') + 1);
    assert.equal(connectToken.length, 49);
    // nginx writes a WebSocket's line when the connection ends.
    await page.close();
    const log = await waitFor(() => proxy.log().includes(' 101\n') && proxy.log(), 'the upgrade in the access log');
    assert.match(log, /^GET \/\?binary=1&bytesApart=1&bytesOverHttp=1 HTTP\/1\.1 101$/m);
    assert.match(log, /^GET \/js\/corvane\.js HTTP\/1\.1 200$/m);
    assert.ok(!log.includes(connectToken.slice(0, 16)), log);
  }],
]);

await browser.close();
await proxy.stop();
await runtime.stop('SIGKILL');
fs.rmSync(appDir, { recursive: true, force: true });
clearTimeout(deadline);
process.exitCode = ok ? 0 : 1;
