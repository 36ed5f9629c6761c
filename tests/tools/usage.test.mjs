// Every script of tools/ answers --help with its usage and does nothing else (no build, no
// installation, no test run), and refuses an argument it does not know with status 2 before it
// does anything, showing the usage or where to find it.
//
//   node usage.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [, repoRoot] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-usage-'));
// tools/build would configure this directory, so its absence shows that nothing was built.
const buildDir = path.join(work, 'build');
const tools = ['build', 'setup', 'test', 'run-sample', 'corvane-create', 'corvane-pack', 'stage-runtime',
               'api-reference', 'module-exports', 'docs-site', 'config-reference', 'generate-api'];

function run(tool, args) {
  const result = spawnSync(path.join(repoRoot, 'tools', tool), args, {
    encoding: 'utf8',
    cwd: work,
    env: { ...process.env, BUILD_DIR: buildDir },
    timeout: 30_000,
  });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

try {
  for (const tool of tools) {
    for (const help of ['--help', '-h']) {
      const result = run(tool, [help]);
      assert.equal(result.status, 0, `${tool} ${help}: ${result.err}`);
      assert.match(result.out, /^Usage: /, `${tool} ${help}`);
      assert.equal(result.err, '', `${tool} ${help} says nothing else`);
    }
    const result = run(tool, ['--no-such-option']);
    assert.equal(result.status, 2, `${tool} --no-such-option: ${result.out}${result.err}`);
    assert.match(result.err, /--no-such-option/, tool);
    // The usage itself, or where to find it.
    assert.match(result.err, /Usage: |--help/, tool);
  }
  assert.equal(fs.existsSync(buildDir), false, 'no tool started a build');
  assert.deepEqual(fs.readdirSync(work), [], 'no tool made anything');
  console.log(`ok: ${tools.length} tools`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
