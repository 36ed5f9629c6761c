// @ts-check
// The application folder a subcommand works on, with its configuration.
'use strict';

const fs = require('fs');
const path = require('path');
const { UsageError } = require('./options');

// The folder `dir` (default: the current one) and its corvane.config.json, or a clear error.
function applicationFolder(dir = '.') {
    const appDir = path.resolve(dir);
    if (!fs.existsSync(appDir) || !fs.statSync(appDir).isDirectory()) {
        throw new UsageError(`${dir} is not a folder`);
    }
    const file = path.join(appDir, 'corvane.config.json');
    if (!fs.existsSync(file)) {
        throw new UsageError(`${dir === '.' ? 'the current folder' : dir} is not an application ` +
                             'folder: it has no corvane.config.json (corvane-cli create NAME makes one)');
    }
    let config;
    try {
        config = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (error) {
        throw new Error(`${file} is not valid JSON: ${error.message}`);
    }
    if (config === null || typeof config !== 'object' || Array.isArray(config)) {
        throw new Error(`${file} does not hold a JSON object`);
    }
    return { appDir, config };
}

module.exports = { applicationFolder };
