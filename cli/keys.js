// @ts-check
// `corvane-cli keys new`: the key that signs an application's updates (Ed25519, in minisign's
// format), or with --openpgp the OpenPGP key that signs its APT repository.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const signing = require('./signing');
const { UsageError, describe } = require('./options');

const options = {
    passphrase: { help: 'protect the secret key with a passphrase (asked for, or $CORVANE_KEY_PASSPHRASE)' },
    'endorse-with': { value: 'KEY', help: 'sign the new public key with the current secret key KEY (key rotation)' },
    openpgp: { help: 'an OpenPGP key for the APT repository of `release --apt` instead (needs gpg)' },
    name: { value: 'TEXT', help: 'the OpenPGP key\'s user id, "Name <address>"' },
    force: { help: 'replace a key that exists (its signatures can no longer be made)' },
    help: { alias: 'h', help: 'show this text' },
};

const help = () => `Usage: corvane-cli keys new [FILE] [options]

Writes a new secret key to FILE (only you may read it) and its public key to FILE.pub, and prints
the public key for "updater": { "publicKeys": [...] } in corvane.config.json. The default FILE is
${defaultKeyFile(false)}.
Keep the secret key out of the application's folder and safe: whoever has it can ship updates to
your users, and without it you cannot, unless it endorsed a next key first (--endorse-with).
Signatures are minisign's: minisign -Vm FILE -p KEY.pub checks them.

Options:
${describe(options)}

With --openpgp (default FILE ${defaultKeyFile(true)}) the key signs the APT repository
that \`corvane-cli release --apt\` writes; the .deb installs its public key for apt.`;

function keysFolder() {
    const config = process.env.XDG_CONFIG_HOME || path.join(os.homedir(), '.config');
    return path.join(config, 'corvane', 'keys');
}

function defaultKeyFile(openpgp) {
    return path.join(keysFolder(), openpgp ? 'apt.key' : 'update.key');
}

// Reads a line from the terminal without showing it.
function askHidden(question) {
    return new Promise((resolve, reject) => {
        const input = process.stdin;
        if (!input.isTTY) {
            reject(new Error('a passphrase is needed: set CORVANE_KEY_PASSPHRASE, or run in a terminal'));
            return;
        }
        process.stderr.write(question);
        input.setRawMode(true);
        input.resume();
        let text = '';
        const done = (error) => {
            input.setRawMode(false);
            input.pause();
            input.off('data', onData);
            process.stderr.write('\n');
            if (error) reject(error);
            else resolve(text);
        };
        const onData = (chunk) => {
            for (const c of chunk.toString('utf8')) {
                if (c === '\r' || c === '\n') return done();
                if (c === '\u0003' || c === '\u0004') return done(new Error('no passphrase was given'));
                if (c === '\u007f' || c === '\b') text = text.slice(0, -1);
                else text += c;
            }
            return undefined;
        };
        input.on('data', onData);
    });
}

// The passphrase of a key: $CORVANE_KEY_PASSPHRASE, or asked for (twice for a new one).
async function passphraseFor(what, confirm) {
    if (process.env.CORVANE_KEY_PASSPHRASE !== undefined) return process.env.CORVANE_KEY_PASSPHRASE;
    const first = await askHidden(`Passphrase for ${what}: `);
    if (confirm && (await askHidden('The same passphrase again: ')) !== first) {
        throw new Error('the passphrases differ');
    }
    if (confirm && first === '') throw new Error('the passphrase is empty');
    return first;
}

// The secret key in `file`, opened with its passphrase when it has one.
async function readSigningKey(file) {
    let text;
    try {
        text = fs.readFileSync(file, 'utf8');
    } catch (error) {
        throw new UsageError(`the signing key ${file} cannot be read (${error.code}); ` +
                             'corvane-cli keys new makes one');
    }
    try {
        const passphrase = signing.isProtected(text) ? await passphraseFor(file, false) : '';
        return signing.readSecretKey(text, passphrase);
    } catch (error) {
        throw new Error(`${file}: ${error.message}`);
    }
}

// The application folder that holds `file`, if any: a key there would be packed along.
function applicationAround(file) {
    for (let dir = path.dirname(file); ; dir = path.dirname(dir)) {
        if (fs.existsSync(path.join(dir, 'corvane.config.json'))) return dir;
        if (path.dirname(dir) === dir) return null;
    }
}

function writeSecret(file, text, force) {
    fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
    const partial = `${file}.partial-${process.pid}`;
    fs.writeFileSync(partial, text, { mode: 0o600, flag: 'wx' });
    try {
        if (!force && fs.existsSync(file)) throw new UsageError(`${file} exists; --force replaces it`);
        fs.renameSync(partial, file);
    } finally {
        fs.rmSync(partial, { force: true });
    }
}

function run(command, args, input) {
    const result = childProcess.spawnSync(command, args, { encoding: 'utf8', input });
    if (result.error) {
        throw new Error(/** @type {NodeJS.ErrnoException} */ (result.error).code === 'ENOENT'
            ? `${command} is needed; install it with sudo apt-get install --no-install-recommends gpg`
            : result.error.message);
    }
    if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed:\n${result.stderr}`.trim());
    return result.stdout;
}

// A throwaway keyring of gpg's, for one job: nothing lands in the user's own.
function withGnupgHome(work) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-gpg-'));
    fs.chmodSync(home, 0o700);
    const cleanUp = () => {
        childProcess.spawnSync('gpgconf', ['--homedir', home, '--kill', 'all'], { stdio: 'ignore' });
        fs.rmSync(home, { recursive: true, force: true });
    };
    let result;
    try {
        result = work(home);
    } catch (error) {
        cleanUp();
        throw error;
    }
    if (result && typeof result.then === 'function') return result.finally(cleanUp);
    cleanUp();
    return result;
}

// gpg without a terminal, the passphrase (when there is one) read from its standard input.
function gpgArgs(home, passphrase) {
    return ['--homedir', home, '--batch', '--quiet', '--no-tty', '--pinentry-mode', 'loopback',
            ...(passphrase === '' ? ['--passphrase', ''] : ['--passphrase-fd', '0'])];
}

// The fingerprint of the only secret key in the keyring `home`.
function fingerprintIn(home) {
    const listing = run('gpg', ['--homedir', home, '--batch', '--with-colons', '--list-secret-keys']);
    const line = listing.split('\n').find((entry) => entry.startsWith('fpr:'));
    if (!line) throw new Error('the OpenPGP key holds no secret key');
    return line.split(':')[9];
}

function newOpenpgpKey(file, name, passphrase, force) {
    withGnupgHome((home) => {
        const args = gpgArgs(home, passphrase);
        run('gpg', [...args, '--quick-gen-key', name, 'ed25519', 'sign', 'never'], passphrase);
        const fingerprint = fingerprintIn(home);
        const secret = run('gpg', [...args, '--armor', '--export-secret-keys', fingerprint], passphrase);
        writeSecret(file, secret, force);
        fs.writeFileSync(`${file}.pub`, run('gpg', ['--homedir', home, '--batch', '--armor', '--export', fingerprint]));
        console.log(`Wrote the OpenPGP secret key ${file} (${fingerprint}) and its public key ` +
                    `${file}.pub.\ncorvane-cli release --apt --apt-key ${file} signs the APT ` +
                    'repository with it; the .deb installs its public key for apt.');
    });
}

// Signs the text of the APT repository's Release file with the OpenPGP key in `keyFile`:
// { inRelease, releaseGpg, keyring } (the clear-signed file, the detached signature and the
// public key as a binary keyring for apt's signed-by).
async function signForApt(keyFile, releaseText) {
    const armored = fs.readFileSync(keyFile, 'utf8');
    if (!armored.startsWith('-----BEGIN PGP PRIVATE KEY BLOCK-----')) {
        throw new UsageError(`${keyFile} is not an OpenPGP secret key (corvane-cli keys new --openpgp makes one)`);
    }
    return withGnupgHome(async (home) => {
        run('gpg', ['--homedir', home, '--batch', '--quiet', '--import'], armored);
        const fingerprint = fingerprintIn(home);
        const release = path.join(home, 'Release');
        fs.writeFileSync(release, releaseText);
        const signWith = (passphrase) => {
            const args = [...gpgArgs(home, passphrase), '--yes', '--local-user', fingerprint,
                          '--digest-algo', 'SHA512'];
            run('gpg', [...args, '--clearsign', '-o', path.join(home, 'InRelease'), release], passphrase);
            run('gpg', [...args, '--armor', '--detach-sign', '-o', path.join(home, 'Release.gpg'), release],
                passphrase);
        };
        try {
            signWith('');
        } catch {
            // A key protected by a passphrase.
            signWith(await passphraseFor(keyFile, false));
        }
        return {
            fingerprint,
            inRelease: fs.readFileSync(path.join(home, 'InRelease')),
            releaseGpg: fs.readFileSync(path.join(home, 'Release.gpg')),
            keyring: childProcess.spawnSync('gpg', ['--homedir', home, '--batch', '--export', fingerprint]).stdout,
        };
    });
}

// The public key that signs APT repositories with `keyFile`, as a binary keyring.
function aptKeyring(keyFile) {
    const armored = fs.readFileSync(keyFile, 'utf8');
    return withGnupgHome((home) => {
        run('gpg', ['--homedir', home, '--batch', '--quiet', '--import'], armored);
        return childProcess.spawnSync('gpg', ['--homedir', home, '--batch', '--export', fingerprintIn(home)]).stdout;
    });
}

async function run_(parsed) {
    if (parsed.options.help) {
        console.log(help());
        return 0;
    }
    const [action, target] = parsed.positionals;
    if (action !== 'new') {
        throw new UsageError(action === undefined ? 'say what to do: keys new' : `unknown action ${action}`);
    }
    const openpgp = Boolean(parsed.options.openpgp);
    const file = path.resolve(target ?? defaultKeyFile(openpgp));
    const around = applicationAround(file);
    if (around) {
        throw new UsageError(`${file} is inside the application folder ${around}: the key would ship ` +
                             'with the application; keep it elsewhere');
    }
    if (!parsed.options.force && fs.existsSync(file)) {
        throw new UsageError(`${file} exists; --force replaces it (updates signed by it can then no ` +
                             'longer be made)');
    }
    const protect = Boolean(parsed.options.passphrase);
    if (openpgp) {
        const passphrase = protect ? await passphraseFor('the new OpenPGP key', true) : '';
        newOpenpgpKey(file, parsed.options.name ?? 'Application updates (corvane-cli)', passphrase,
                      parsed.options.force);
        return 0;
    }
    if (parsed.options.name) throw new UsageError('--name is for --openpgp keys');
    const endorser = parsed.options['endorse-with'] && await readSigningKey(path.resolve(parsed.options['endorse-with']));
    const passphrase = protect ? await passphraseFor('the new key', true) : '';
    const key = signing.newKey();
    const line = signing.publicKeyLine(key);
    writeSecret(file, signing.secretKeyFile(key, passphrase), parsed.options.force);
    fs.writeFileSync(`${file}.pub`, signing.publicKeyFile(key));
    console.log(`Wrote the secret key ${file}${passphrase ? ', protected by the passphrase,' : ''} ` +
                `and its public key ${file}.pub (key id ${signing.keyIdText(key.keyId)}).`);
    if (endorser) {
        const endorsement = signing.sign(Buffer.from(line), endorser,
                                         `key ${signing.keyIdText(key.keyId)} endorsed by key ${signing.keyIdText(endorser.keyId)}`);
        fs.writeFileSync(`${file}.endorsement`, endorsement);
        console.log(`Wrote ${file}.endorsement: the new key signed by ${parsed.options['endorse-with']}. ` +
                    'Releases signed with the new key carry it, so that applications that pin only ' +
                    'the current key take them.');
    }
    console.log('\nPin the public key in corvane.config.json:\n' +
                `  "updater": { "endpoints": ["https://example.org/releases/latest.json"], "publicKeys": ["${line}"] }`);
    return 0;
}

module.exports = { options, help, run: run_, positionals: 2, readSigningKey, signForApt, aptKeyring,
                   defaultKeyFile };
