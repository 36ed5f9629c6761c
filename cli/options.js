// @ts-check
// Reads a subcommand's arguments against its table of options.
//
// An option is written --name=VALUE, --name VALUE or (with a short alias) -n VALUE; a flag is
// --name alone. "--" ends the options: what follows is taken as it is. A subcommand that hands
// flags on to the runtime (`passOn`) collects options it does not know instead of refusing them.
'use strict';

class UsageError extends Error {
    constructor(message) {
        super(message);
        // The command it was given to, for the usage to show.
        /** @type {string | undefined} */
        this.command = undefined;
    }
}

// spec: { options: { name: { alias, value, help } }, positionals: number, passOn: bool }
// Returns { options: {name: value|true}, positionals: [], passed: [] }.
function parse(argv, spec) {
    const byAlias = new Map();
    for (const [name, option] of Object.entries(spec.options)) {
        if (option.alias) byAlias.set(option.alias, name);
    }
    const result = { options: {}, positionals: [], passed: [] };
    for (let i = 0; i < argv.length; ++i) {
        const arg = argv[i];
        if (arg === '--') {
            (spec.passOn ? result.passed : result.positionals).push(...argv.slice(i + 1));
            break;
        }
        let name = null;
        let inline = null;
        if (arg.startsWith('--')) {
            const equals = arg.indexOf('=');
            name = equals < 0 ? arg.slice(2) : arg.slice(2, equals);
            inline = equals < 0 ? null : arg.slice(equals + 1);
        } else if (/^-[A-Za-z]$/.test(arg)) {
            name = byAlias.get(arg.slice(1)) ?? arg;
        } else {
            result.positionals.push(arg);
            continue;
        }
        const option = spec.options[name];
        if (!option) {
            if (spec.passOn && arg.startsWith('--')) {
                result.passed.push(arg);
                continue;
            }
            throw new UsageError(`unknown option ${arg.split('=')[0]}`);
        }
        if (!option.value) {
            if (inline !== null) throw new UsageError(`--${name} takes no value`);
            result.options[name] = true;
            continue;
        }
        if (inline === null) {
            if (i + 1 >= argv.length) throw new UsageError(`--${name} needs a value (${option.value})`);
            inline = argv[++i];
        }
        if (inline === '') throw new UsageError(`--${name} needs a value (${option.value})`);
        result.options[name] = inline;
    }
    const most = spec.positionals ?? 0;
    if (result.positionals.length > most) {
        throw new UsageError(`unexpected argument ${result.positionals[most]}`);
    }
    return result;
}

// The options' part of a help text, one line each, aligned.
function describe(options) {
    const rows = Object.entries(options).map(([name, option]) => [
        `${option.alias ? `-${option.alias}, ` : '    '}--${name}${option.value ? ` ${option.value}` : ''}`,
        option.help,
    ]);
    const width = Math.max(...rows.map(([left]) => left.length)) + 2;
    return rows.map(([left, help]) => `  ${left.padEnd(width)}${help}`).join('\n');
}

module.exports = { UsageError, parse, describe };
