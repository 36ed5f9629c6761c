// @ts-check
// `corvane-cli dev [DIR]`: runs the application from its folder while it is being worked on.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const layout = require('./layout');
const { describe, UsageError } = require('./options');
const { applicationFolder } = require('./app');
const { checkLibraries } = require('./libraries');

const options = {
    'dev-url': { value: 'URL', help: 'show the pages of this dev server (Vite\'s, for one) instead of the application\'s files' },
    runtime: { value: 'PATH', help: 'the runtime to run (default: the one this command comes with)' },
    help: { alias: 'h', help: 'show this text' },
};

const help = () => `Usage: corvane-cli dev [DIR] [runtime flags]

Runs the application in DIR (default: the current folder) from its files: in a window with the
web inspector when a display is available, in cloud mode (a server that prints its address)
otherwise. A change to a file of the application reloads its pages (node_modules, .git, .tmp,
dist and logs aside). The page's errors and the runtime's log show here. The runtime's own
flags pass on to it (--port=8080, --mode=browser, ...; see corvane --help). Ctrl-C ends it.

With a dev server (--dev-url, or devUrl in corvane.config.json) the window shows its pages,
which keep the native API; that server reloads them itself. A Vite project (vite.config.* and
Vite in node_modules) without one: Vite's dev server is started first, and the window shows it.

Options:
${describe(options)}`;

function hasDisplay() {
    return Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
}

// Vite's command in the application's node_modules when the folder is a Vite project.
function viteOf(appDir) {
    const configured = ['vite.config.ts', 'vite.config.js', 'vite.config.mjs', 'vite.config.mts']
        .some((name) => fs.existsSync(path.join(appDir, name)));
    const vite = path.join(appDir, 'node_modules', 'vite', 'bin', 'vite.js');
    return configured && fs.existsSync(vite) ? vite : null;
}

// Starts Vite's dev server for the folder; resolves with its address once it listens. The
// package's Vite plugin reports it, and leaves the window to this command.
function startVite(vite, appDir) {
    const child = childProcess.spawn(process.execPath, [vite], {
        cwd: appDir,
        stdio: ['inherit', 'inherit', 'inherit', 'ipc'],
        env: { ...process.env, CORVANE_DEV_PARENT: '1' },
    });
    const ready = new Promise((resolve, reject) => {
        child.on('message', (/** @type {any} */ message) => {
            if (message && typeof message.devUrl === 'string') resolve(message.devUrl);
        });
        child.on('error', reject);
        child.on('exit', (code) => reject(new Error(`Vite's dev server ended (status ${code}) before it listened; is corvane/vite among its plugins?`)));
    });
    return { child, ready };
}

async function run(parsed) {
    if (parsed.options.help) {
        console.log(help());
        return 0;
    }
    const { appDir, config } = applicationFolder(parsed.positionals[0]);
    const runtime = layout.requireRuntime(parsed.options.runtime);
    // Without a display the application runs in cloud mode, which needs no window system.
    checkLibraries(runtime, { withoutWindow: !hasDisplay() });
    let devUrl = parsed.options['dev-url'] ?? (typeof config.devUrl === 'string' ? config.devUrl : undefined);
    if (devUrl !== undefined && !/^https?:\/\/[^/@]+/i.test(devUrl)) {
        throw new UsageError(`the dev server's address ${devUrl} is not an http or https address`);
    }
    const children = [];
    let ending = false;
    const end = (signal) => {
        ending = true;
        for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    };
    // Ctrl-C reaches every process of the terminal; a signal sent to this command alone is
    // handed on. The command ends when all of them have.
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => end(signal));

    const vite = devUrl === undefined ? viteOf(appDir) : null;
    if (vite) {
        const server = startVite(vite, appDir);
        children.push(server.child);
        try {
            devUrl = await server.ready;
        } catch (error) {
            // Ctrl-C while Vite was starting ends it: that is no failure.
            if (ending) return 130;
            end('SIGTERM');
            throw error;
        }
        if (ending) return 130;
    }

    const flags = [`--path=${appDir}`, '--res-mode=directory', '--window-enable-inspector',
                   '--window-open-inspector-on-startup=false'];
    if (!hasDisplay() && !parsed.passed.some((flag) => flag.startsWith('--mode='))) {
        flags.push('--mode=cloud');
    }
    // A dev server reloads its pages itself (with hot module replacement).
    flags.push(devUrl !== undefined ? `--dev-url=${devUrl}` : '--watch');
    const app = childProcess.spawn(runtime, [...flags, ...parsed.passed], { stdio: 'inherit' });
    children.push(app);
    return new Promise((resolve, reject) => {
        app.on('error', (error) => {
            end('SIGTERM');
            reject(error);
        });
        app.on('exit', (code, signal) => {
            const status = code ?? 128 + os.constants.signals[signal];
            // The window closed: the dev server ends with it.
            end('SIGTERM');
            const others = children.filter((child) => child !== app && child.exitCode === null && child.signalCode === null);
            if (others.length === 0) return resolve(status);
            let left = others.length;
            for (const child of others) child.on('exit', () => { if (--left === 0) resolve(status); });
        });
    });
}

module.exports = { options, help, run, positionals: 1, passOn: true };
