// The router's method table, the client library and its TypeScript declarations must list the
// same methods with the same names, and each method's declaration needs a doc comment. The
// event catalogue must hold every event the runtime's sources send by name, and name no event
// they never send. Prints what each side lacks and fails when they differ.
//
//   node tests/client/method_table.mjs <corvane-describe executable> <repository root>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [lister, root] = process.argv.slice(2);
const repoRoot = root && path.resolve(root);
if (!lister || !repoRoot) {
  console.error('usage: node method_table.mjs <corvane-describe executable> <repository root>');
  process.exit(2);
}

// The library's own helpers in a namespace: not native methods.
const LIBRARY_HELPERS = new Set(['events.on', 'events.off', 'events.once']);

const description = JSON.parse(execFileSync(lister, { encoding: 'utf8', maxBuffer: 64 << 20 }));

function routerMethods() {
  return description.methods.map((row) => row.name);
}

// Every event name the sources hand to a dispatch function, or list among the window's states.
function sentEvents() {
  const names = new Set();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(full);
      } else if (/\.(cpp|h)$/.test(entry.name)) {
        const text = fs.readFileSync(full, 'utf8');
        for (const match of text.matchAll(/events::dispatch(?:ToAllApps|ToAllExtensions)?\("(\w+)"/g)) {
          names.add(match[1]);
        }
        // A window's events, sent with the window's id.
        for (const match of text.matchAll(/dispatchFor\(\w+, "(\w+)"/g)) names.add(match[1]);
        // The window's states, named in a table.
        for (const match of text.matchAll(/"(window[A-Z]\w*)"/g)) {
          if (match[1] !== 'windowId') names.add(match[1]);
        }
      }
    }
  };
  walk(path.join(repoRoot, 'src'));
  return names;
}

async function libraryMethods() {
  await import(pathToFileURL(path.join(repoRoot, 'client/corvane.js')));
  const client = globalThis.Corvane;
  const names = [];
  for (const [namespace, members] of Object.entries(client)) {
    if (members === null || typeof members !== 'object' || Array.isArray(members)) continue;
    // A namespace holds native methods; other objects (the Base64 helpers) are the library's.
    if (!Object.values(members).some((fn) => typeof fn === 'function' && fn.method)) continue;
    for (const [name, fn] of Object.entries(members)) {
      if (typeof fn !== 'function' || LIBRARY_HELPERS.has(`${namespace}.${name}`)) continue;
      if (fn.method !== `${namespace}.${name}`) {
        throw new Error(`${namespace}.${name} calls ${fn.method ?? 'no native method'}`);
      }
      names.push(fn.method);
    }
  }
  return names;
}

// What the declarations give the namespaces of CorvaneClient, read by the TypeScript checker.
function declaredMethods() {
  const require = createRequire(path.join(repoRoot, 'package.json'));
  const ts = require('typescript');
  const file = path.join(repoRoot, 'client/corvane.d.ts');
  const program = ts.createProgram([file], { strict: true, noEmit: true, types: [] });
  const problems = ts.getPreEmitDiagnostics(program);
  if (problems.length > 0) {
    throw new Error(ts.formatDiagnostics(problems, {
      getCanonicalFileName: (f) => f, getCurrentDirectory: () => repoRoot, getNewLine: () => '\n',
    }));
  }
  const checker = program.getTypeChecker();
  const moduleSymbol = checker.getSymbolAtLocation(program.getSourceFile(file));
  const client = checker.getExportsOfModule(moduleSymbol).find((s) => s.name === 'CorvaneClient');
  const names = [];
  const undocumented = [];
  for (const member of checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(client))) {
    const type = checker.getTypeOfSymbol(member);
    if (!(type.flags & ts.TypeFlags.Object) || type.getCallSignatures().length > 0) continue;
    for (const method of checker.getPropertiesOfType(type)) {
      const name = `${member.name}.${method.name}`;
      if (checker.getTypeOfSymbol(method).getCallSignatures().length > 0 && !LIBRARY_HELPERS.has(name)) {
        names.push(name);
        if (ts.displayPartsToString(method.getDocumentationComment(checker)).trim() === '') {
          undocumented.push(name);
        }
      }
    }
  }
  const ours = (name) => !name.startsWith('CorvaneError.') && !name.startsWith('base64.')
    && !name.startsWith('ready.');
  return { names: names.filter(ours), undocumented: undocumented.filter(ours) };
}

function missing(from, inside) {
  const have = new Set(inside);
  return [...new Set(from)].filter((name) => !have.has(name)).sort();
}

const declared = declaredMethods();
const sides = {
  'the router': routerMethods(),
  'the client library (client/corvane.js)': await libraryMethods(),
  'the declarations (client/corvane.d.ts)': declared.names,
};
let differences = 0;
const [routerName, routerSide] = Object.entries(sides)[0];
for (const [name, side] of Object.entries(sides).slice(1)) {
  for (const [what, list] of [[`in ${routerName}, missing in ${name}`, missing(routerSide, side)],
                              [`in ${name}, missing in ${routerName}`, missing(side, routerSide)]]) {
    if (list.length === 0) continue;
    differences += list.length;
    console.log(`${list.length} method(s) ${what}:`);
    for (const method of list) console.log(`  ${method}`);
  }
}
if (declared.undocumented.length > 0) {
  differences += declared.undocumented.length;
  console.log(`${declared.undocumented.length} method(s) without a doc comment in client/corvane.d.ts:`);
  for (const method of declared.undocumented.sort()) console.log(`  ${method}`);
}
const catalogue = new Set(description.events.map((event) => event.name));
const sent = sentEvents();
for (const [what, list] of [['sent by the sources, missing in the event catalogue', [...sent].filter((n) => !catalogue.has(n))],
                            ['in the event catalogue, never sent by the sources', [...catalogue].filter((n) => !sent.has(n))]]) {
  if (list.length === 0) continue;
  differences += list.length;
  console.log(`${list.length} event(s) ${what}:`);
  for (const name of list.sort()) console.log(`  ${name}`);
}
// The lists of namespaces written by hand, beside the generated declarations.
const modules = [...new Set(routerMethods().map((name) => name.slice(0, name.indexOf('.'))))].sort();
const listed = {
  'client/corvane.mjs': /const NAMESPACES = \[([^\]]*)\]/,
  'client/mock.mjs': /const NAMESPACES = \[([^\]]*)\]/,
  'client/mock.d.ts': /export type NamespaceName =([^;]*);/,
};
for (const [file, pattern] of Object.entries(listed)) {
  const match = fs.readFileSync(path.join(repoRoot, file), 'utf8').match(pattern);
  const names = match ? [...match[1].matchAll(/'(\w+)'/g)].map((m) => m[1]).sort() : [];
  const lacks = modules.filter((m) => !names.includes(m));
  const extra = names.filter((m) => !modules.includes(m));
  if (lacks.length + extra.length === 0) continue;
  differences += lacks.length + extra.length;
  console.log(`${file} lists the namespaces ${names.join(', ')}; the router's are ${modules.join(', ')}`);
}
const counts = Object.entries(sides).map(([name, side]) => `${name}: ${side.length}`).join(', ');
if (differences > 0) {
  console.log(`The method lists differ (${counts}).`);
  process.exit(1);
}
console.log(`The method lists agree (${counts}).`);
