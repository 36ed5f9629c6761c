// What the browser tests share: a real runtime started on an application folder, one headless
// Chromium, a TCP relay the test can hold or cut, and a small runner that prints one line per
// case and a closing "N passed, N failed" line.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Writes `files` (relative path → text or bytes) into `dir`.
export function writeFiles(dir, files) {
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), content);
  }
}

// A loopback port that was free a moment ago, for a server that must be told its port.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export async function waitFor(predicate, what, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Stops the process `child` with SIGSTOP and waits until every one of its threads has stopped:
// the kernel stops them one after another, and a thread still running meanwhile may answer a
// request.
export async function stopProcess(child) {
  child.kill('SIGSTOP');
  const tasks = `/proc/${child.pid}/task`;
  const state = (task) => fs.readFileSync(path.join(tasks, task, 'stat'), 'utf8').split(') ')[1]?.[0];
  await waitFor(() => fs.readdirSync(tasks).every((task) => state(task) === 'T'), 'every thread to stop');
}

// A copy of the application `name` of examples/ in a fresh temporary folder, without what a run
// of it leaves behind.
export function copyExample(repoRoot, name, prefix) {
  const dir = tempDir(prefix);
  fs.cpSync(path.join(repoRoot, 'examples', name), dir, {
    recursive: true,
    filter: (source) => !/(resources\.cor|corvanejs\.log|\.tmp)$/.test(source),
  });
  return dir;
}

// The runtime started without a display, its output collected. In cloud mode (the default) it
// returns once the runtime has printed its address; in another mode, once it has started.
// `run.waitFor` waits as `waitFor` does, fails at once when the runtime ends before `run.stop`,
// and adds the runtime's output to its failure.
export async function startRuntime(binary, args, { env = {}, stdout = 'pipe', mode = 'cloud' } = {}) {
  const environment = { ...process.env, ...env };
  delete environment.DISPLAY;
  delete environment.WAYLAND_DISPLAY;
  const child = spawn(binary, [`--mode=${mode}`, ...args], { env: environment, stdio: ['ignore', stdout, 'pipe'] });
  const run = { child, output: '' };
  child.stdout?.on('data', (chunk) => (run.output += chunk));
  child.stderr.on('data', (chunk) => (run.output += chunk));
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let early = null;
  let stopping = false;
  run.exited.then((end) => (early = end));
  run.waitFor = (predicate, what, ms) => waitFor(() => {
    if (early && !stopping) throw new Error(`the runtime ended (${JSON.stringify(early)})`);
    return predicate();
  }, what, ms).catch((error) => {
    throw new Error(`${error.message}; runtime output:\n${run.output}`);
  });
  run.stop = async (signal = 'SIGINT') => {
    stopping = true;
    if (early) return early;
    child.kill(signal);
    return run.exited;
  };
  if (mode !== 'cloud') return run;
  const match = await waitFor(() => {
    if (early) throw new Error(`the runtime ended (${JSON.stringify(early)}):\n${run.output}`);
    return run.output.match(/ is available at (http:\/\/\S+)/);
  }, 'the runtime\'s address').catch((error) => {
    child.kill('SIGKILL');
    throw new Error(`${error.message}\n${run.output}`);
  });
  run.url = match[1];
  run.port = Number(new URL(run.url).port);
  return run;
}

// The flags of every test browser (a fresh profile each: playwright makes one, the chrome mode
// its own), without the headless flag that playwright adds itself.
export const BROWSER_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                              '--disable-background-networking', '--disable-component-update',
                              '--disable-sync'];

function chromium(repoRoot) {
  return createRequire(path.join(repoRoot, 'package.json'))('playwright-core').chromium;
}

// A headless Chromium with the test flags and `extraFlags`.
export async function launchBrowser(repoRoot, extraFlags = []) {
  return chromium(repoRoot).launch({ executablePath: '/usr/bin/chromium', args: [...BROWSER_FLAGS, ...extraFlags] });
}

// A browser started by someone else, driven through its debugging port.
export async function connectBrowser(repoRoot, debugPort) {
  return chromium(repoRoot).connectOverCDP(`http://127.0.0.1:${debugPort}`);
}

// The browser that the runtime started in chrome mode for the application in `appDir` (with
// --remote-debugging-port=0 among its chrome arguments), and the application's page in it.
export async function chromeModePage(repoRoot, runtime, appDir) {
  const portFile = path.join(appDir, '.tmp', 'chromedata', 'DevToolsActivePort');
  await runtime.waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').includes('\n'),
                        'the browser', 30_000);
  const browser = await connectBrowser(repoRoot, Number(fs.readFileSync(portFile, 'utf8').split('\n')[0]));
  const page = await runtime.waitFor(
    () => browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith('http://127.0.0.1:')),
    'the application page', 30_000);
  return { browser, page };
}

// A TCP relay in front of the runtime: `hold()` keeps what pages send from reaching the runtime,
// `cut()` drops every connection (as a network failure would), `inject(bytes)` sends bytes to
// the pages as if the runtime had sent them.
export async function startRelay(targetPort) {
  const pairs = new Set();
  let holding = false;
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, '127.0.0.1');
    const pair = { client, upstream, held: [] };
    pairs.add(pair);
    client.on('data', (chunk) => (holding ? pair.held.push(chunk) : upstream.write(chunk)));
    upstream.on('data', (chunk) => client.write(chunk));
    const end = () => {
      pairs.delete(pair);
      client.destroy();
      upstream.destroy();
    };
    client.on('error', end).on('close', end);
    upstream.on('error', end).on('close', end);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    hold() {
      holding = true;
    },
    heldBytes() {
      let n = 0;
      for (const pair of pairs) for (const chunk of pair.held) n += chunk.length;
      return n;
    },
    release() {
      holding = false;
      for (const pair of pairs) for (const chunk of pair.held.splice(0)) pair.upstream.write(chunk);
    },
    cut() {
      holding = false;
      for (const pair of [...pairs]) {
        pair.client.destroy();
        pair.upstream.destroy();
      }
      pairs.clear();
    },
    // One unmasked text frame per message, to every page.
    inject(...messages) {
      for (const text of messages) {
        const payload = Buffer.from(text);
        if (payload.length >= 126) throw new Error('inject sends short frames only');
        const frame = Buffer.concat([Buffer.from([0x81, payload.length]), payload]);
        for (const pair of pairs) pair.client.write(frame);
      }
    },
    close() {
      this.cut();
      server.close();
    },
  };
}

// Runs the cases in order; a failed case does not stop the next ones.
export async function runCases(cases) {
  let passed = 0;
  let failed = 0;
  for (const [name, body] of cases) {
    const started = Date.now();
    try {
      await body();
      ++passed;
      console.log(`ok: ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      ++failed;
      console.log(`FAILED: ${name}\n${error?.stack ?? error}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}
