// @ts-check
// Where the command finds what it works with, relative to itself, in each of the forms it is
// installed in:
//
//   the npm package     node_modules/corvane/{cli,client}, the runtime in runtime/<platform>/bin/
//   an installed prefix PREFIX/share/corvane/{cli,client}, the runtime in PREFIX/bin/
//   this repository     cli/, client/, the runtime built in build/ (or $CORVANE_BUILD_DIR)
//
// $CORVANE_RUNTIME, or a subcommand's --runtime, names another runtime.
'use strict';

const fs = require('fs');
const path = require('path');
const { UsageError } = require('./options');

// The package's folder: the repository, node_modules/corvane or PREFIX/share/corvane.
const root = path.resolve(__dirname, '..');
const templatesDir = path.join(__dirname, 'templates');
const clientDir = path.join(root, 'client');
const CLIENT_FILES = ['corvane.js', 'corvane.mjs', 'corvane.d.ts'];
const platform = `${process.platform}-${process.arch}`;

function isRepository() {
    return fs.existsSync(path.join(root, 'CMakeLists.txt'));
}

function version() {
    return JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version;
}

function templates() {
    return fs.readdirSync(templatesDir)
        .filter((name) => fs.statSync(path.join(templatesDir, name)).isDirectory()).sort();
}

// The runtime this command runs and packs, and where it was looked for when it is missing.
function runtime(explicit) {
    const named = explicit || process.env.CORVANE_RUNTIME;
    if (named) return { file: path.resolve(named), looked: [path.resolve(named)] };
    let candidates;
    if (isRepository()) {
        candidates = [path.resolve(root, process.env.CORVANE_BUILD_DIR || 'build', 'corvane')];
    } else if (fs.existsSync(path.join(root, 'runtime'))) {
        candidates = [path.join(root, 'runtime', platform, 'bin', 'corvane')];
    } else {
        candidates = [path.resolve(root, '..', '..', 'bin', 'corvane')];
    }
    return { file: candidates[0], looked: candidates };
}

// The runtime's file, or an error that says where it was looked for and what to do.
function requireRuntime(explicit) {
    const found = runtime(explicit);
    if (fs.existsSync(found.file)) return found.file;
    let hint;
    if (explicit || process.env.CORVANE_RUNTIME) {
        hint = 'name an existing runtime';
    } else if (isRepository()) {
        hint = 'build it with tools/build';
    } else if (fs.existsSync(path.join(root, 'runtime'))) {
        const carried = fs.readdirSync(path.join(root, 'runtime')).join(', ') || 'none';
        hint = `this package carries the runtime for ${carried}, not for ${platform}`;
    } else {
        hint = 'the installation is incomplete; install it again';
    }
    const message = `the runtime is not at ${found.looked.join(' or ')} (${hint})`;
    // A runtime the caller named is a wrong argument; a missing default one is a broken setup.
    throw explicit || process.env.CORVANE_RUNTIME ? new UsageError(message) : new Error(message);
}

module.exports = { root, templatesDir, clientDir, CLIENT_FILES, platform, isRepository, version,
                   templates, runtime, requireRuntime };
