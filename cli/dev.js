// `corvane-cli dev [DIR]`: runs the application from its folder while it is being worked on.
'use strict';

const childProcess = require('child_process');
const os = require('os');
const layout = require('./layout');
const { describe } = require('./options');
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
otherwise. The runtime's own flags pass on to it (--port=8080, --mode=browser, ...; see
corvane --help). Ctrl-C ends it.

Options:
${describe(options)}`;

function hasDisplay() {
    return Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
}

function run(parsed) {
    if (parsed.options.help) {
        console.log(help());
        return 0;
    }
    const { appDir } = applicationFolder(parsed.positionals[0]);
    const runtime = layout.requireRuntime(parsed.options.runtime);
    checkLibraries(runtime);
    const flags = [`--path=${appDir}`, '--res-mode=directory', '--window-enable-inspector',
                   '--window-open-inspector-on-startup=false'];
    if (!hasDisplay() && !parsed.passed.some((flag) => flag.startsWith('--mode='))) {
        flags.push('--mode=cloud');
    }
    if (parsed.options['dev-url']) {
        flags.push(`--url=${parsed.options['dev-url']}`);
    }
    const child = childProcess.spawn(runtime, [...flags, ...parsed.passed], { stdio: 'inherit' });
    // Ctrl-C reaches the runtime from the terminal; a signal sent to this command alone is
    // handed on, and the command ends when the runtime has.
    const forward = (signal) => child.kill(signal);
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, forward);
    return new Promise((resolve, reject) => {
        child.on('error', reject);
        child.on('exit', (code, signal) => resolve(code ?? 128 + os.constants.signals[signal]));
    });
}

module.exports = { options, help, run, positionals: 1, passOn: true };
