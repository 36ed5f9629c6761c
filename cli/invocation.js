// @ts-check
// How a user types this command so that it runs: what `create` prints as the next step.
'use strict';

const fs = require('fs');
const path = require('path');

const self = path.join(__dirname, 'corvane-cli.js');

function realpath(file) {
    try {
        return fs.realpathSync(file);
    } catch {
        return null;
    }
}

// A word the shell takes as it is.
function shellWord(text) {
    return /^[\w./@%+=:,-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}

// The command as typed in `dir`: `npx --no corvane-cli` when npm finds this package from there
// (npm runs the commands of the nearest folder with a package.json or a node_modules folder;
// with --no, npx never fetches a package of that name from the registry instead), `corvane-cli`
// when the PATH leads to it, and its full path otherwise.
function commandFrom(dir) {
    const me = realpath(self);
    for (let folder = path.resolve(dir); ; folder = path.dirname(folder)) {
        if (fs.existsSync(path.join(folder, 'package.json')) || fs.existsSync(path.join(folder, 'node_modules'))) {
            if (realpath(path.join(folder, 'node_modules', '.bin', 'corvane-cli')) === me) return 'npx --no corvane-cli';
            break;
        }
        if (folder === path.dirname(folder)) break;
    }
    for (const entry of (process.env.PATH || '').split(path.delimiter)) {
        if (entry && realpath(path.join(entry, 'corvane-cli')) === me) return 'corvane-cli';
    }
    return shellWord(me);
}

module.exports = { commandFrom, shellWord };
