// @ts-check
// `corvane-cli driver`: a W3C WebDriver server for tests of an application in its own window.
// It runs WebKitWebDriver (Debian webkit2gtk-driver) on a port of its own and stands in front
// of it: a new session's capability `corvane:app` (an application folder or an executable)
// becomes the browser WebKitWebDriver starts, the runtime with --automation, whose window is
// then the session's. Everything else passes through as it is, so WebDriver clients such as
// selenium-webdriver connect with no further setup.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const layout = require('./layout');
const { describe, UsageError } = require('./options');

const options = {
    port: { alias: 'p', value: 'PORT', help: 'the port to listen on, on 127.0.0.1 (default 4444; 0 picks a free one)' },
    runtime: { value: 'PATH', help: 'the runtime for application folders (default: the one this command comes with)' },
    'webkit-driver': { value: 'PATH', help: 'WebKitWebDriver (default: the one on the PATH)' },
    help: { alias: 'h', help: 'show this text' },
};

const help = () => `Usage: corvane-cli driver [--port PORT]

A WebDriver server (W3C) whose sessions drive an application in its own window. A new session
names the application with the capability corvane:app, an application folder (run from its
files, as corvane-cli dev does) or an executable that corvane-cli build made; corvane:args adds
runtime flags. The session's window is the application's, with its page, its access token and
the native API. Ends with Ctrl-C.

  const driver = await new Builder().usingServer('http://127.0.0.1:4444/')
    .withCapabilities({ browserName: 'corvane', 'corvane:app': 'dist/my-app' }).build();

Needs WebKitWebDriver (Debian: sudo apt-get install webkit2gtk-driver) and a display (on a
machine without one, run it under xvfb-run). Like every WebDriver server it takes sessions from
every program of this machine that reaches its port: run it where only you work, as in CI.

Options:
${describe(options)}`;

function which(command) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        const candidate = dir && path.join(dir, command);
        if (candidate && fs.existsSync(candidate)) return candidate;
    }
    return null;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = /** @type {import('net').AddressInfo} */ (server.address());
            server.close(() => resolve(port));
        });
    });
}

// A W3C error answer.
function answerError(response, status, error, message) {
    const body = JSON.stringify({ value: { error, message, stacktrace: '' } });
    response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8',
                                 'Content-Length': Buffer.byteLength(body) });
    response.end(body);
}

// The browser WebKitWebDriver starts for one set of capabilities: the application named by
// corvane:app, with --automation. Throws a UsageError-like message for a name that is none.
function browserFor(capabilities, runtimeOption) {
    if (capabilities === null || typeof capabilities !== 'object' || !('corvane:app' in capabilities)) {
        return null;
    }
    const named = capabilities['corvane:app'];
    const extra = capabilities['corvane:args'] ?? [];
    if (typeof named !== 'string' || named === '') {
        throw new Error('corvane:app must name an application folder or an executable');
    }
    if (!Array.isArray(extra) || extra.some((flag) => typeof flag !== 'string')) {
        throw new Error('corvane:args must be a list of runtime flags');
    }
    const app = path.resolve(named);
    let stat;
    try {
        stat = fs.statSync(app);
    } catch {
        throw new Error(`corvane:app names ${app}, which does not exist`);
    }
    let binary;
    let args;
    if (stat.isDirectory()) {
        if (!fs.existsSync(path.join(app, 'corvane.config.json'))) {
            throw new Error(`corvane:app names ${app}, a folder without corvane.config.json`);
        }
        binary = layout.requireRuntime(runtimeOption);
        args = [`--path=${app}`, '--res-mode=directory'];
    } else {
        try {
            fs.accessSync(app, fs.constants.X_OK);
        } catch {
            throw new Error(`corvane:app names ${app}, which is neither a folder nor an executable`);
        }
        binary = app;
        args = [];
    }
    const rest = { ...capabilities };
    delete rest['corvane:app'];
    delete rest['corvane:args'];
    return { ...rest, 'webkitgtk:browserOptions': { binary, args: [...args, ...extra, '--automation'] } };
}

// The new-session request with each set of capabilities that names an application turned into
// WebKitWebDriver's own; null when none names one.
function rewriteNewSession(body, runtimeOption) {
    const request = JSON.parse(body);
    const capabilities = request?.capabilities;
    if (capabilities === null || typeof capabilities !== 'object') return null;
    let named = false;
    const always = browserFor(capabilities.alwaysMatch, runtimeOption);
    if (always) {
        capabilities.alwaysMatch = always;
        named = true;
    }
    if (Array.isArray(capabilities.firstMatch)) {
        capabilities.firstMatch = capabilities.firstMatch.map((entry) => {
            const browser = browserFor(entry, runtimeOption);
            if (browser) named = true;
            return browser ?? entry;
        });
    }
    return named ? JSON.stringify(request) : null;
}

function forward(request, response, body, target) {
    const headers = { ...request.headers, host: `127.0.0.1:${target}` };
    delete headers['content-length'];
    if (body.length > 0) headers['content-length'] = Buffer.byteLength(body);
    const upstream = http.request({ host: '127.0.0.1', port: target, method: request.method, path: request.url, headers },
                                  (answer) => {
                                      response.writeHead(answer.statusCode, answer.headers);
                                      answer.pipe(response);
                                  });
    upstream.on('error', (error) => answerError(response, 500, 'unknown error', `WebKitWebDriver: ${error.message}`));
    upstream.end(body);
}

async function waitForDriver(port, child) {
    const end = Date.now() + 20_000;
    for (;;) {
        if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended (status ${child.exitCode}) before it listened`);
        const ready = await new Promise((resolve) => {
            http.get({ host: '127.0.0.1', port, path: '/status' }, (answer) => {
                answer.resume();
                resolve(answer.statusCode === 200);
            }).on('error', () => resolve(false));
        });
        if (ready) return;
        if (Date.now() > end) throw new Error('WebKitWebDriver did not listen within 20 s');
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

async function run(parsed) {
    if (parsed.options.help) {
        console.log(help());
        return 0;
    }
    const port = parsed.options.port === undefined ? 4444 : Number(parsed.options.port);
    if (!Number.isInteger(port) || port < 0 || port > 65535) {
        throw new UsageError(`--port ${parsed.options.port} is not a port number`);
    }
    const webkitDriver = parsed.options['webkit-driver'] ?? which('WebKitWebDriver');
    if (!webkitDriver || !fs.existsSync(webkitDriver)) {
        throw new Error('WebKitWebDriver is not installed; install it with sudo apt-get install ' +
                        '--no-install-recommends webkit2gtk-driver');
    }
    if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
        throw new Error('there is no display (DISPLAY and WAYLAND_DISPLAY are not set) for the ' +
                        'application\'s window; run the driver under xvfb-run on a machine without one');
    }
    // The runtime of application folders is found now, so that a missing one is said at once.
    if (parsed.options.runtime !== undefined) layout.requireRuntime(parsed.options.runtime);

    const inner = await freePort();
    const child = childProcess.spawn(webkitDriver, [`--port=${inner}`, '--host=local'],
                                     { stdio: ['ignore', 'ignore', 'inherit'] });
    const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
    try {
        await waitForDriver(inner, child);
    } catch (error) {
        child.kill('SIGTERM');
        throw error;
    }

    const server = http.createServer((request, response) => {
        const chunks = [];
        request.on('data', (chunk) => chunks.push(chunk));
        request.on('end', () => {
            let body = Buffer.concat(chunks).toString('utf8');
            if (request.method === 'POST' && request.url.split('?')[0].replace(/\/+$/, '') === '/session') {
                try {
                    body = rewriteNewSession(body, parsed.options.runtime) ?? body;
                } catch (error) {
                    return answerError(response, 400, 'invalid argument', error.message);
                }
            }
            forward(request, response, body, inner);
        });
    });
    await new Promise((resolve, reject) => {
        server.on('error', reject);
        server.listen(Number(port), '127.0.0.1', () => resolve(undefined));
    }).catch((error) => {
        child.kill('SIGTERM');
        throw new Error(error.code === 'EADDRINUSE'
            ? `port ${port} is taken; name another with --port (0 picks a free one)` : error.message);
    });
    const { port: listening } = /** @type {import('net').AddressInfo} */ (server.address());
    console.log(`corvane-cli driver: WebDriver at http://127.0.0.1:${listening}/ ` +
                '(sessions name the application with corvane:app)');

    return new Promise((resolve) => {
        let stopping = false;
        const stop = (status) => {
            if (stopping) return;
            stopping = true;
            server.close();
            if (child.exitCode === null) child.kill('SIGTERM');
            ended.then(() => resolve(status));
        };
        for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
            process.on(signal, () => stop(128 + require('os').constants.signals[signal]));
        }
        ended.then((end) => {
            if (!stopping) {
                console.error(`corvane-cli driver: WebKitWebDriver ended (${end})`);
                stop(1);
            }
        });
    });
}

module.exports = { options, help, run, positionals: 0, rewriteNewSession };
