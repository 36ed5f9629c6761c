// Writes the calls whose answers tests/fixtures/router_answers.json records: for every method of
// the client library's method table, each required member missing and null (with the others
// given), every member of each wrong type, a request that is not an object, and a few values
// that only the runtime refuses (integers beyond a reader's range, names it does not know).
// The answers were recorded once, from the controllers as they read their members themselves,
// so that the router's checks against the rows must give the same ones.
//
//   node tests/tools/router_probes.mjs > probes.json
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const source = fs.readFileSync(path.join(root, 'client/corvane.js'), 'utf8');
const table = source.slice(source.indexOf('const METHODS = {') + 'const METHODS = '.length);
const METHODS = new Function('NONE', `return ${table.slice(0, table.indexOf('\n  };\n') + 4)};`)(null);

// Methods whose valid calls would end the test, read its input, or open a program.
const NEVER_RUN = new Set(['app.exit', 'app.killProcess', 'app.readProcessInput', 'os.open',
                           'os.execCommand', 'os.spawnProcess']);

const WRONG = {
  string: [5, 1.5, true, [], {}],
  integer: ['5', 1.5, true, [], {}, 256, -1, 2147483648, -2147483649, 4294967296,
            '9223372036854775807', '9223372036854775808', '18446744073709551615', '-9223372036854775808'],
  count: ['1', 1.5, true, -1, [], {}],
  number: ['5', true, [], {}, 1e300],
  boolean: ['true', 1, 0, [], {}],
  strings: ['a', [1], [null], {}, 5],
  stringMap: ['a', { a: 1 }, { a: null }, [], 5],
  bytes: [5, true, [], {}, '!notBase64!'],
  array: ['a', 5, {}, [5], [{ text: 5 }], [{}]],
  object: ['a', 5, [], { username: 5, password: 'x' }, { username: 'u' }],
  textOrBytes: [5, true, [], {}],
  any: [],
};

const SAMPLES = {
  path: '$APP/probe', source: '$APP/probe-source', destination: '$APP/probe-destination',
  target: '$APP', command: 'true', url: 'http://127.0.0.1:9/', key: 'probe', id: 999999,
  x: 1, y: 1, uid: -1, gid: -1, mode: 420, count: 1, paths: ['a'], icon: '/probe.png',
  width: 1, height: 1, bpp: 32, bpr: 4, redMask: 255, greenMask: 65280, blueMask: 16711680,
  alphaMask: 4278190080, redShift: 0, greenShift: 8, blueShift: 16, alphaShift: 24,
};
const BY_TYPE = { string: 'probe', integer: 1, count: 1, number: 1, boolean: true, strings: ['probe'],
                  stringMap: {}, bytes: 'AAAAAA==', array: [], object: {}, textOrBytes: 'probe', any: null };

function sample(method, name, type) {
  if (method === 'filesystem.writeBinaryFile' || method === 'filesystem.appendBinaryFile') {
    if (name === 'data') return 'AAEC';
  }
  if (method === 'os.sendKey' || method === 'computer.sendKey') {
    if (name === 'key') return 0;
  }
  if (method.startsWith('resources.') && name === 'path') return '/probe';
  if (method === 'server.mount' && name === 'path') return '/probe';
  if (method === 'server.unmount' && name === 'path') return '/probe';
  return name in SAMPLES && typeof SAMPLES[name] === typeof BY_TYPE[type] ? SAMPLES[name] : BY_TYPE[type];
}

// Integers given as text above are written into the JSON as numbers (beyond a double's exact
// range).
const probes = [];
function add(method, data) {
  probes.push({ method, data });
}

for (const [namespace, methods] of Object.entries(METHODS)) {
  for (const [name, [members]] of Object.entries(methods)) {
    const method = `${namespace}.${name}`;
    if (members === null) continue;
    if (typeof members === 'string') {
      // The request itself is the argument.
      for (const value of WRONG[members]) add(method, value);
      add(method, null);
      continue;
    }
    const entries = Object.entries(members).map(([member, type]) => {
      const required = type.endsWith('!');
      return { member, type: required ? type.slice(0, -1) : type, required };
    });
    const required = entries.filter((e) => e.required);
    const base = Object.fromEntries(required.map((e) => [e.member, sample(method, e.member, e.type)]));
    if (required.length > 0) {
      add(method, null);
      add(method, {});
      add(method, []);
      add(method, 'probe');
      add(method, 5);
      for (const e of required) {
        const without = { ...base };
        delete without[e.member];
        add(method, without);
        add(method, { ...base, [e.member]: null });
      }
    }
    for (const e of entries) {
      for (const value of WRONG[e.type]) {
        // None of these may be a value that runs such a method: app.exit's codes are all out of
        // its range, and the others' wrong values are of another kind than their members'.
        const mayRun = method === 'app.exit'
          ? Number.isInteger(value) && value >= 0 && value <= 255
          : typeof value === typeof BY_TYPE[e.type] && !Array.isArray(value) && typeof value !== 'object';
        if (NEVER_RUN.has(method) && mayRun) throw new Error(`${method}: ${JSON.stringify(value)} might run it`);
        add(method, { ...base, [e.member]: value });
      }
    }
  }
}

// Values only the runtime knows to refuse.
const unknown = [
  ['debug.log', { message: 'probe', type: 'VERBOSE' }],
  ['os.getPath', { name: 'documnets' }],
  ['os.showMessageBox', { title: 'probe', content: 'probe', icon: 'NOTICE' }],
  ['os.showMessageBox', { title: 'probe', content: 'probe', choice: 'MAYBE' }],
  ['os.showNotification', { title: 'probe', content: 'probe', icon: 'NOTICE' }],
  ['computer.sendKey', { key: 0, state: 'sideways' }],
  ['filesystem.updateOpenedFile', { id: 999999, event: 'jump' }],
  ['os.updateSpawnedProcess', { id: 999999, event: 'jump' }],
  ['filesystem.setPermissions', { path: '$APP/probe', mode: 'TOGGLE' }],
  ['window.setSize', { width: 0 }],
  ['window.setSize', { width: 40000 }],
  ['window.setSize', { minWidth: -2 }],
  ['window.setSize', { minWidth: 10, maxWidth: 5 }],
  ['window.setBadge', {}],
  ['window.setBadge', { count: null }],
  ['net.request', { url: 'ftp://127.0.0.1/' }],
  ['os.setTray', { menuItems: [5] }],
  ['os.setTray', { menuItems: [{ text: 'a', id: 5 }] }],
  ['os.setTray', { useTemplateIcon: 5 }],
  ['os.updateSpawnedProcess', { id: 999999, event: 'exit', data: 5 }],
  ['os.updateSpawnedProcess', { id: 999999, event: 'stdIn', data: 5 }],
  ['filesystem.updateOpenedFile', { id: 999999, event: 'close', data: 'x' }],
  ['filesystem.updateOpenedFile', { id: 4294967296, event: 'close' }],
  ['storage.setData', { key: 'bad key', data: 5 }],
  ['os.showOpenDialog', { filters: [{ name: 'a', extensions: [5] }] }],
  ['os.showOpenDialog', { filters: [{ extensions: ['a'] }] }],
  ['window.setMainMenu', [{ menuItems: [5] }]],
  ['window.setMainMenu', [{ text: 'a', menuItems: [{ text: 5 }] }]],
  ['net.request', { url: 'http://127.0.0.1:9/', auth: 'x' }],
  ['net.request', { url: 'http://127.0.0.1:9/', params: 'x', headers: { a: 5 } }],
  ['filesystem.readDirectory', { path: 5 }],
  ['filesystem.writeBinaryFile', { path: 5, data: '!notBase64!' }],
];
for (const [method, data] of unknown) add(method, data);

let text = JSON.stringify(probes, null, 1);
text = text.replace(/"(-?\d{16,})"/g, '$1');
process.stdout.write(text + '\n');
