// tools/corvane-pack as a user runs it: the packed executable carries a runtime without its
// debug information and symbol table, an earlier packed application in the folder is left out
// with a note, and a failed pack leaves nothing behind.
//
//   node pack.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [runtimeBinary, repoRoot] = process.argv.slice(2);
const pack = path.join(repoRoot, 'tools/corvane-pack');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-pack-'));

function run(args) {
  const result = spawnSync(pack, args, { encoding: 'utf8' });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

try {
  const app = path.join(work, 'tiny');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'corvane.config.json'), '{"defaultMode": "cloud"}');
  fs.writeFileSync(path.join(app, 'index.html'), '<!DOCTYPE html><p>tiny</p>');

  // The packed executable is the stripped runtime plus the bundle, give or take the ELF note and
  // the alignment of the segment that holds it (about 256 KiB).
  const bundle = path.join(work, 'tiny.cor');
  assert.equal(run(['-o', bundle, app]).status, 0);
  const executable = path.join(work, 'tiny-app');
  let result = run(['--executable', '--runtime', runtimeBinary, '-o', executable, app]);
  assert.equal(result.status, 0, result.err);
  const stripped = path.join(work, 'stripped');
  execFileSync('strip', ['--strip-all', '-o', stripped, runtimeBinary]);
  const expected = fs.statSync(stripped).size + fs.statSync(bundle).size;
  const packed = fs.statSync(executable).size;
  assert.ok(packed <= expected + 512 * 1024, `packed ${packed} bytes, stripped runtime + bundle ${expected}`);

  // A folder that holds an earlier packed application (and a copy of the runtime under another
  // name): both are left out with a note, and packing the folder again works both ways.
  fs.mkdirSync(path.join(app, 'dist'));
  fs.copyFileSync(executable, path.join(app, 'dist', 'tiny-app'));
  fs.copyFileSync(runtimeBinary, path.join(app, 'dist', 'runtime-copy'));
  const again = path.join(work, 'again.cor');
  result = run(['-o', again, app]);
  assert.equal(result.status, 0, result.err);
  assert.match(result.err, /left out dist\/tiny-app: it is a copy of the runtime or an application packed earlier/);
  assert.match(result.err, /left out dist\/runtime-copy/);
  assert.ok(fs.statSync(again).size < 100_000, 'the bundle does not carry the executables');
  result = run(['--executable', '--runtime', runtimeBinary, '-o', path.join(work, 'again-app'), app]);
  assert.equal(result.status, 0, result.err);

  // A failed pack (a link that leads nowhere) removes the folders it made for its output.
  fs.symlinkSync(path.join(work, 'nowhere'), path.join(app, 'broken'));
  const nested = path.join(work, 'out', 'deeper');
  for (const args of [['-o', path.join(nested, 'x.cor'), app],
                      ['--executable', '--runtime', runtimeBinary, '-o', path.join(nested, 'x'), app]]) {
    result = run(args);
    assert.equal(result.status, 1, result.err);
    assert.match(result.err, /broken link/);
    assert.equal(fs.existsSync(path.join(work, 'out')), false, 'no output folder is left');
  }
  console.log('corvane-pack: stripped runtime, earlier packs left out, failures leave nothing');
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
