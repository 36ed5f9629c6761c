// @ts-check
// `corvane-cli build [DIR]`: the application as something to ship. Each target is a function
// of the application and where to write; the default is the one self-contained executable.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const layout = require('./layout');
const { pack, copyStripped, GENERATED } = require('./pack');
const { UsageError, describe } = require('./options');
const { applicationFolder } = require('./app');
const linuxPackage = require('./linux_package');
const placeholders = require('./placeholders');

const options = {
    executable: { help: 'one self-contained executable, OUT/NAME (the default target)' },
    bundle: { help: 'the runtime beside resources.cor, in OUT/bundle/' },
    deb: { help: 'a Debian package, OUT/PACKAGE_VERSION_ARCH.deb (details below)' },
    tar: { help: 'a .tar.gz with an install script, OUT/PACKAGE-VERSION.tar.gz' },
    rpm: { help: 'an RPM package, OUT/PACKAGE-VERSION-1.ARCH.rpm (needs rpmbuild)' },
    'out-dir': { alias: 'o', value: 'OUT', help: 'where to write (default: DIR/dist)' },
    name: { value: 'NAME', help: 'the executable\'s name (default: the name of DIR)' },
    runtime: { value: 'PATH', help: 'the runtime to build with (default: the one this command comes with)' },
    help: { alias: 'h', help: 'show this text' },
};

const help = () => `Usage: corvane-cli build [DIR] [options]

Builds the application in DIR (default: the current folder) into what you ship: one executable
with the runtime and the application's files inside (the files are read from it as they are
from the folder).

Options:
${describe(options)}

What goes in: corvane.config.json and the files and folders that its cli.bundleFiles lists (paths
in DIR, such as "/www/"); without that key, every file of DIR except node_modules, .git, the
output folder and what the runtime writes there:
${[...GENERATED].join(', ')}.

--deb, --rpm and --tar make what a Linux desktop installs: the executable in /usr/lib/PACKAGE with the
command PACKAGE in /usr/bin, a desktop file for the applications menu, the icon in every size,
AppStream metainfo and the copyright file; the .deb depends on the packages of the libraries
the executable links (the .rpm on the libraries themselves).
${linuxPackage.HELP}`;

// Which files of `appDir` stay out of the build: `skip(full)` for a path in it.
function selection(appDir, config, outDir) {
    const never = (full) => full === outDir ||
        (path.dirname(full) === appDir && ['node_modules', '.git'].includes(path.basename(full)));
    const listed = config.cli?.bundleFiles;
    if (listed === undefined) return never;
    if (!Array.isArray(listed) || listed.some((entry) => typeof entry !== 'string')) {
        throw new Error('cli.bundleFiles in corvane.config.json must be a list of paths');
    }
    const kept = [path.join(appDir, 'corvane.config.json')];
    for (const entry of listed) {
        const full = path.join(appDir, entry);
        if (full !== appDir && !full.startsWith(appDir + path.sep)) {
            throw new Error(`cli.bundleFiles names ${entry}, which is outside the application folder`);
        }
        if (!fs.existsSync(full)) {
            throw new Error(`cli.bundleFiles names ${entry}, which does not exist in ${appDir} ` +
                            '(is a build step missing?)');
        }
        kept.push(full.replace(/\/+$/, ''));
    }
    // A folder on the way to a kept path is walked through; only kept paths and what is in
    // them are packed.
    return (full) => never(full) || !kept.some((keep) => full === keep ||
        full.startsWith(keep + path.sep) || keep.startsWith(full + path.sep));
}

const targets = {
    async executable({ appDir, outDir, name, runtime, skip, note }) {
        const output = path.join(outDir, name);
        const count = await pack({ appDir, output, runtime, skip, note });
        return `the executable ${output} (${count} files)`;
    },
    async bundle({ appDir, outDir, name, runtime, skip, note }) {
        const folder = path.join(outDir, 'bundle');
        const count = await pack({ appDir, output: path.join(folder, 'resources.cor'), skip, note });
        const executable = path.join(folder, name);
        const partial = `${executable}.partial-${process.pid}`;
        try {
            copyStripped(runtime, partial, note);
            fs.renameSync(partial, executable);
        } catch (error) {
            fs.rmSync(partial, { force: true });
            throw error;
        }
        return `${executable} beside ${path.join(folder, 'resources.cor')} (${count} files)`;
    },
    async deb({ appDir, config, outDir, name, packExecutable, note }) {
        fs.mkdirSync(outDir, { recursive: true });
        const output = await linuxPackage.buildDeb({ appDir, config, outDir, name, packExecutable, note });
        return `the Debian package ${output} (${sizeOf(output)})`;
    },
    async rpm({ appDir, config, outDir, name, packExecutable, note }) {
        fs.mkdirSync(outDir, { recursive: true });
        const output = await linuxPackage.buildRpm({ appDir, config, outDir, name, packExecutable, note });
        return `the RPM package ${output} (${sizeOf(output)})`;
    },
    async tar({ appDir, config, outDir, name, packExecutable, note }) {
        fs.mkdirSync(outDir, { recursive: true });
        const output = await linuxPackage.buildTar({ appDir, config, outDir, name, packExecutable, note });
        return `${output} (${sizeOf(output)}; unpack it and run install.sh)`;
    },
};

function sizeOf(file) {
    return `${(fs.statSync(file).size / 1e6).toFixed(1)} MB`;
}

async function run(parsed, note) {
    if (parsed.options.help) {
        console.log(help());
        return 0;
    }
    const { appDir, config } = applicationFolder(parsed.positionals[0]);
    const runtime = layout.requireRuntime(parsed.options.runtime);
    const outDir = path.resolve(parsed.options['out-dir'] ?? path.join(appDir, 'dist'));
    if (outDir === appDir || appDir.startsWith(outDir + path.sep)) {
        throw new UsageError('the output folder would hold the application folder; name another with --out-dir');
    }
    const name = parsed.options.name ?? path.basename(appDir);
    if (name.includes('/') || name === '.' || name === '..') {
        throw new UsageError(`--name ${name} is not a file name`);
    }
    const chosen = Object.keys(targets).filter((target) => parsed.options[target]);
    if (chosen.length === 0) chosen.push('executable');
    const skip = selection(appDir, config, outDir);
    // A package's details are checked before any target is built, so that a wrong one is told
    // before anything is written; the placeholders a new application has are warned about.
    if (['deb', 'rpm', 'tar'].some((target) => chosen.includes(target))) {
        linuxPackage.check({ appDir, config, name });
        for (const warning of placeholders.warnings(config, appDir)) note(`warning: ${warning}`);
    }
    // The packages share one packed executable: packing is the slow part.
    let packed = null;
    const packExecutable = async (output) => {
        if (!packed) {
            packed = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-build-'));
            await pack({ appDir, output: path.join(packed, name), runtime, skip, note });
        }
        fs.copyFileSync(path.join(packed, name), output);
    };
    try {
        for (const target of chosen) {
            const wrote = await targets[target]({ appDir, config, outDir, name, runtime, skip, note,
                                                  packExecutable });
            console.log(`Wrote ${wrote}.`);
        }
    } finally {
        if (packed) fs.rmSync(packed, { recursive: true, force: true });
    }
    return 0;
}

module.exports = { options, help, run, positionals: 1, selection };
