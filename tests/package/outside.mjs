// What the tests of the shipped forms share: commands run in bash from a folder outside the
// repository, with a PATH of the system's folders (and the ones given), and (as root) in a mount
// namespace where the repository and the build folder are empty, so that nothing of them can be
// used. Elsewhere the repository stays visible and the test says so.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from '../browser/harness.mjs';

export function outside({ hide, path: extraPath = [] }) {
  const hidden = hide.map((dir) => path.resolve(dir)).filter((dir, i, all) =>
    !all.some((other, j) => j !== i && (dir + '/').startsWith(other + '/') && (dir !== other || j < i)));
  const canHide = process.getuid?.() === 0 && spawnSync('unshare', ['--mount', 'true']).status === 0;
  if (!canHide) console.log('note: not root, so the repository stays visible to the commands');
  // The npm cache stays the user's, and packages come from it when they are there; npx never
  // fetches a command that is not installed.
  // The applications keep their data in the user's data folder: one of the test's own.
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-data-'));
  const env = { PATH: [...extraPath, '/usr/local/bin', '/usr/bin', '/bin'].join(':'),
                HOME: process.env.HOME, XDG_DATA_HOME: data, LANG: 'C.UTF-8', npm_config_prefer_offline: 'true',
                npm_config_yes: 'false', npm_config_audit: 'false', npm_config_fund: 'false' };

  // `script` in bash, in `cwd`, after `setup` (commands run in the namespace first).
  const shell = (script, cwd, setup) => {
    if (!canHide) return ['bash', ['-c', script]];
    const mounts = [...setup, ...hidden.map((dir) => `mount -t tmpfs none '${dir}'`)].join(' && ');
    return ['unshare', ['--mount', '--propagation', 'private', 'bash', '-c', `${mounts} && cd '${cwd}' && ${script}`]];
  };

  return {
    canHide,
    env,
    data,
    run(script, cwd, setup = []) {
      const [program, args] = shell(script, cwd, setup);
      const result = spawnSync(program, args, { cwd, env, encoding: 'utf8' });
      return { status: result.status, out: result.stdout, err: result.stderr };
    },
    // A command that serves an application: its address, read from its output. `interrupt()`
    // is Ctrl-C: SIGINT to its whole process group.
    async serve(script, cwd) {
      const [program, args] = shell(script, cwd, []);
      const child = spawn(program, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
      const served = { child, output: '', interrupt: () => process.kill(-child.pid, 'SIGINT') };
      child.stdout.on('data', (chunk) => (served.output += chunk));
      child.stderr.on('data', (chunk) => (served.output += chunk));
      served.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
      let ended = null;
      served.exited.then((end) => (ended = end));
      // After Ctrl-C: it ends as interrupted (130, or by the signal itself when npm stands in
      // between), and nothing answers at its address any more.
      served.ended = async () => {
        const end = await served.exited;
        assert.ok(end === 130 || end === 'SIGINT', `it ended with ${end}:\n${served.output}`);
        await waitFor(() => fetch(served.url).then(() => false, () => true), 'the server to stop');
      };
      const match = await waitFor(() => {
        if (ended !== null) throw new Error(`it ended with ${ended}:\n${served.output}`);
        return served.output.match(/ is available at (http:\/\/\S+)/);
      }, 'the address', 60_000).catch((error) => {
        process.kill(-child.pid, 'SIGKILL');
        throw error;
      });
      served.url = match[1];
      return served;
    },
  };
}

// Loads the page of the default (or the Vite) template in headless Chromium, waits until it has
// made its native calls and its button has written to the log, then ends the server with Ctrl-C.
// `visits`: the count the page shows (its storage is the user's, shared by every way it runs).
export async function checkTemplatePage(browser, served, visits = '1') {
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(served.url);
    await page.waitForFunction(() => document.getElementById('log')?.disabled === false
      || document.getElementById('status')?.className === 'error');
    assert.equal(await page.textContent('#status'), 'Connected to the runtime.');
    assert.equal(await page.textContent('#mode'), 'cloud');
    assert.equal(await page.textContent('#visits'), visits);
    await page.click('#log');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Wrote'));
    await page.close();
    assert.deepEqual(errors, []);
  } finally {
    served.interrupt();
  }
  await served.ended();
}
