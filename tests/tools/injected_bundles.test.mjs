// A runtime that cannot carry an application inside itself never reaches an application
// developer unnoticed: configuring without postject-api.h stops with what to do unless such a
// runtime is asked for, tools/stage-runtime (npm pack's first step) refuses one, and
// corvane-cli build with one says what to do instead, in words that name nothing of this
// repository.
//
//   node injected_bundles.test.mjs <corvane executable> <repository root>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [, repoRoot] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bundles-'));
const run = (program, args, options = {}) => {
  const result = spawnSync(program, args, { encoding: 'utf8', ...options });
  return { status: result.status, out: result.stdout + result.stderr };
};

try {
  // Configuring without the header stops at once, and says how to go on either way.
  const empty = path.join(work, 'no-postject');
  fs.mkdirSync(empty);
  const build = path.join(work, 'build');
  const configured = run('cmake', ['-S', repoRoot, '-B', build, `-DCORVANE_POSTJECT_DIR=${empty}`,
    '-DCORVANE_GTK=OFF', '-DCORVANE_TESTS=OFF', '-DCORVANE_CCACHE=OFF']);
  assert.notEqual(configured.status, 0, configured.out);
  assert.match(configured.out.replace(/\s+/g, ' '),
               /postject-api\.h is not in .*no-postject: install the npm packages .*-DCORVANE_INJECTED_BUNDLES=OFF/);

  // A runtime without the marker: a program that is not one.
  const plain = path.join(work, 'corvane');
  fs.copyFileSync('/bin/true', plain);

  // npm pack's first step refuses it; a build folder that "builds" it stands in for a real one.
  const fake = path.join(work, 'fake-build');
  const project = path.join(work, 'fake-project');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'CMakeLists.txt'), `cmake_minimum_required(VERSION 3.25)
project(fake NONE)
add_custom_target(corvane COMMAND \${CMAKE_COMMAND} -E copy ${plain} \${CMAKE_BINARY_DIR}/corvane)
install(PROGRAMS \${CMAKE_BINARY_DIR}/corvane DESTINATION bin COMPONENT runtime)
`);
  assert.equal(run('cmake', ['-S', project, '-B', fake]).status, 0);
  const staged = run(path.join(repoRoot, 'tools/stage-runtime'), [], { env: { ...process.env, CORVANE_BUILD_DIR: fake } });
  assert.equal(staged.status, 1, staged.out);
  assert.match(staged.out, /built with -DCORVANE_INJECTED_BUNDLES=OFF .*could not build applications/s);

  // corvane-cli build with it says what to do, as a developer of applications can.
  const app = path.join(work, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'corvane.config.json'), '{"defaultMode": "cloud"}');
  const built = run(process.execPath, [path.join(repoRoot, 'cli/corvane-cli.js'), 'build', app, '--runtime', plain]);
  assert.equal(built.status, 1, built.out);
  assert.match(built.out, /cannot carry an application inside itself: .*Build with --bundle/s);
  assert.doesNotMatch(built.out, /tools\/|tools setup|repository/);
  assert.ok(!fs.existsSync(path.join(app, 'dist')), 'a failed build leaves nothing');
  console.log('1 passed, 0 failed');
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
