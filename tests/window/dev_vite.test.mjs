// `corvane-cli dev` on an application made from the Vite template, on a real display: the
// command starts Vite's dev server and the window on it; an edit to a source file shows in the
// window without a restart, and the reloaded page's native calls work with one-time tokens;
// Ctrl-C to the command (SIGINT to it alone) ends it and everything it started.
//
//   xvfb-run node dev_vite.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { runCases, tempDir, waitFor } from '../browser/harness.mjs';

const [runtimeBinary, repoRoot] = process.argv.slice(2).map((p) => path.resolve(p));
assert.ok(process.env.DISPLAY, 'run this test under xvfb-run');

// The processes below `pid`, each with its start time (a pid alone may be reused).
function descendants(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), { ppid: Number(fields[1]), start: fields[19], name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  const walk = (parent) => {
    for (const [child, info] of parents) {
      if (info.ppid === parent) {
        found.push({ pid: child, ...info });
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

function alive({ pid, start }) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[19] === start && fields[0] !== 'Z';
  } catch {
    return false;
  }
}

const work = fs.realpathSync(tempDir('corvane-dev-vite-'));
const app = path.join(work, 'live');
const cli = path.join(repoRoot, 'cli', 'corvane-cli.js');
const created = spawnSync(process.execPath, [cli, 'create', app, '--template', 'vite'], { encoding: 'utf8' });
assert.equal(created.status, 0, created.stdout + created.stderr);
// The application's packages are the repository's: this package itself, and its Vite.
fs.mkdirSync(path.join(app, 'node_modules'));
fs.symlinkSync(repoRoot, path.join(app, 'node_modules', 'corvane'));
fs.symlinkSync(path.join(repoRoot, 'node_modules', 'vite'), path.join(app, 'node_modules', 'vite'));

// The page writes a mark and its visit count to the log once its native calls have worked.
const mainFile = path.join(app, 'src', 'main.ts');
const original = fs.readFileSync(mainFile, 'utf8');
const withMark = (mark) => original.replace("element('visits').textContent = String(await countVisit());",
  `const visits = await countVisit();\n  element('visits').textContent = String(visits);\n` +
  `  await debug.log({ message: \`${mark} at visit \${visits}\` });`);
fs.writeFileSync(mainFile, withMark('first mark'));
assert.notEqual(fs.readFileSync(mainFile, 'utf8'), original, 'the template\'s page changed: update this test');

// The application's data (the template keeps it in the user's data folder) stays in the test's.
const dev = spawn(process.execPath, [cli, 'dev', app, `--runtime=${runtimeBinary}`], {
  cwd: work, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, XDG_DATA_HOME: path.join(work, 'data') },
});
let output = '';
dev.stdout.on('data', (chunk) => (output += chunk));
dev.stderr.on('data', (chunk) => (output += chunk));
const exited = new Promise((resolve) => dev.on('exit', (code, signal) => resolve(code ?? signal)));
let ended = null;
exited.then((end) => (ended = end));
const running = (predicate, what, ms = 60_000) => waitFor(() => {
  if (ended !== null) throw new Error(`dev ended (${ended})`);
  return predicate();
}, what, ms).catch((error) => {
  throw new Error(`${error.message}; its output:\n${output}`);
});

let started = [];
const timeLimit = setTimeout(() => {
  console.error(`dev Vite test timed out; the output of dev:\n${output}`);
  for (const process_ of [...started.filter(alive), ...descendants(dev.pid), { pid: dev.pid }]) {
    try { process.kill(process_.pid, 'SIGKILL'); } catch { /* gone */ }
  }
  process.exit(1);
}, 110_000);

let ok = false;
try {
  ok = await runCases([
    ['dev starts Vite and the window on it; an edit shows without a restart', async () => {
      const first = await running(() => output.match(/first mark at visit (\d+)/), 'the first page\'s mark');
      started = descendants(dev.pid);
      const runtime = started.find((p) => p.name === path.basename(runtimeBinary).slice(0, 15));
      assert.ok(runtime, `no runtime among ${JSON.stringify(started)}`);
      assert.ok(started.some((p) => p.name === 'node'), `no Vite among ${JSON.stringify(started)}`);

      fs.writeFileSync(mainFile, withMark('second mark'));
      const second = await running(() => output.match(/second mark at visit (\d+)/), 'the edited page\'s mark');
      assert.equal(Number(second[1]), Number(first[1]) + 1, 'the edited page counts one more visit');
      assert.ok(alive(runtime), 'the runtime that showed the first page shows the edited one');
    }],

    ['Ctrl-C to the command ends it, Vite and the runtime', async () => {
      if (started.length === 0) started = descendants(dev.pid);
      dev.kill('SIGINT');
      assert.equal(await exited, 130, output);
      await waitFor(() => !started.some(alive), 'its processes to end', 10_000).catch(() => {
        throw new Error(`still running: ${JSON.stringify(started.filter(alive))}`);
      });
    }],
  ]);
} finally {
  clearTimeout(timeLimit);
  // Whatever a failure left running goes.
  const left = [...started.filter(alive), ...(ended === null ? descendants(dev.pid) : [])];
  for (const process_ of left) {
    try { process.kill(process_.pid, 'SIGKILL'); } catch { /* gone */ }
  }
  if (ended === null) {
    dev.kill('SIGKILL');
    await exited;
  }
  fs.rmSync(work, { recursive: true, force: true });
}
process.exitCode = ok ? 0 : 1;
