#!/usr/bin/env node
// @ts-check
// The command for application developers: make an application, run it while working on it, and
// build it into what ships.
//
//   corvane-cli create NAME [--template TEMPLATE]
//   corvane-cli dev [DIR] [runtime flags]
//   corvane-cli build [DIR] [options]
//   corvane-cli release [DIR] --url BASE [options]
//   corvane-cli keys new [FILE] [options]
//   corvane-cli driver [--port PORT]
'use strict';

const layout = require('./layout');
const { UsageError, parse } = require('./options');

const commands = {
    create: ['make a new application folder from a template', () => require('./create')],
    dev: ['run the application from its folder while you work on it', () => require('./dev')],
    build: ['build the application into one executable', () => require('./build')],
    release: ['build, sign and publish a release that installations update to', () => require('./release')],
    keys: ['make the key that signs releases (keys new)', () => require('./keys')],
    driver: ['a WebDriver server whose sessions drive the application in its window', () => require('./driver')],
};

const help = () => `Usage: corvane-cli COMMAND [options]

Commands:
${Object.entries(commands).map(([name, [what]]) => `  ${name.padEnd(8)}${what}`).join('\n')}

  corvane-cli COMMAND --help   the options of a command
  corvane-cli --version        the version of this command and of its runtime

Start with: corvane-cli create my-app`;

function version() {
    const lines = [`corvane-cli ${layout.version()}`];
    const runtime = layout.runtime();
    try {
        const out = require('child_process').execFileSync(runtime.file, ['--version'],
                                                          { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
        lines.push(`runtime ${runtime.file}: ${out.trim()}`);
    } catch (error) {
        let why = error.code === 'ENOENT' ? 'not found' : 'does not start';
        try {
            require('./libraries').checkLibraries(runtime.file);
        } catch (missing) {
            why = missing.message;
        }
        lines.push(`runtime ${runtime.file}: ${why}`);
    }
    return lines.join('\n');
}

async function main(argv) {
    const [first, ...rest] = argv;
    if (first === undefined || first === '-h' || first === '--help' || first === 'help') {
        if (first === 'help' && Object.hasOwn(commands, rest[0])) return main([rest[0], '--help']);
        if (first === undefined) {
            console.error(help());
            return 2;
        }
        console.log(help());
        return 0;
    }
    if (first === '--version' || first === '-v') {
        console.log(version());
        return 0;
    }
    if (!Object.hasOwn(commands, first)) {
        throw new UsageError(first.startsWith('-') ? `unknown option ${first}` : `unknown command ${first}`);
    }
    const command = commands[first][1]();
    const note = (text) => console.error(`corvane-cli ${first}: ${text}`);
    try {
        return await command.run(parse(rest, command), note);
    } catch (error) {
        if (error instanceof UsageError) error.command = first;
        throw error;
    }
}

main(process.argv.slice(2)).then((status) => {
    process.exitCode = status;
}, (error) => {
    const who = error.command ? `corvane-cli ${error.command}` : 'corvane-cli';
    console.error(`${who}: ${error.message}`);
    if (error instanceof UsageError) {
        console.error(`Try ${who} --help.`);
        process.exitCode = 2;
    } else {
        process.exitCode = 1;
    }
});
