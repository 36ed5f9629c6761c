// @ts-check
// What `create` writes into a new application's package details when it knows no better, and
// how `build` recognises it: a just-made application packages at once, with a warning for each
// detail that is still a placeholder.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const SUMMARY = 'An application made with Corvane';
const LICENSE = 'LicenseRef-Proprietary';
const MAINTAINER = 'Maintainer <maintainer@example.invalid>';
const description = (name) => `${name} is an application made with Corvane.`;
const TEMPLATE_ICON = path.join(__dirname, 'templates', 'default', 'resources', 'icon.svg');

function gitConfig(key, cwd) {
    try {
        return childProcess.execFileSync('git', ['config', '--get', key],
                                         { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    } catch {
        return '';
    }
}

// "Name <address>" from git's user.name and user.email, else the placeholder.
function maintainer(cwd) {
    const name = gitConfig('user.name', cwd).replace(/[<>\n]/g, '').trim();
    const email = gitConfig('user.email', cwd).trim();
    return name && /^[^<>@\s]+@[^<>\s]+$/.test(email) ? `${name} <${email}>` : MAINTAINER;
}

// The values `create` fills in for the application `name`.
function values(name, cwd) {
    return { SUMMARY, DESCRIPTION: description(name), MAINTAINER: maintainer(cwd), LICENSE };
}

// One line for each package detail of `config` that is still what `create` wrote.
function warnings(config, appDir) {
    const pkg = config.package ?? {};
    const found = [];
    if (pkg.summary === SUMMARY) found.push('package.summary is the template\'s; say in one line what the application is');
    if (typeof pkg.description === 'string' && pkg.description.endsWith(' is an application made with Corvane.')) {
        found.push('package.description is the template\'s; describe the application in a few sentences');
    }
    if (pkg.maintainer === MAINTAINER) found.push(`package.maintainer is the placeholder ${MAINTAINER}; give "Name <address>"`);
    if (pkg.license === LICENSE) {
        found.push(`package.license is the placeholder ${LICENSE} (no licence granted); give the application's, as an SPDX identifier such as "MIT"`);
    }
    const icon = typeof pkg.icon === 'string' ? path.join(appDir, pkg.icon) : null;
    try {
        if (icon && fs.readFileSync(icon).equals(fs.readFileSync(TEMPLATE_ICON))) {
            found.push(`package.icon ${pkg.icon} is the template's icon; draw the application's own`);
        }
    } catch {
        // A missing icon is the package's error to tell.
    }
    return found;
}

module.exports = { values, warnings };
