// @ts-check
// `corvane-cli release [DIR] --url BASE`: what `build` makes, signed, in a release folder to be
// served at BASE, with the manifest the runtime's updater reads (latest.json, signed too), and
// with --apt an APT repository signed with the application's own OpenPGP key.
//
//   OUT/latest.json, latest.json.minisig     the newest release
//   OUT/VERSION/TARGET/NAME                  the one executable (kind "executable")
//   OUT/VERSION/TARGET/resources.cor         the bundle alone (kind "bundle"), and its runtime
//   OUT/VERSION/TARGET/corvane
//   OUT/VERSION/*.deb, *.rpm, *.tar.gz       the packages asked for
//   OUT/apt/                                 pool/, dists/stable/ (InRelease, Release.gpg)
//
// Every file has its minisign signature beside it (FILE.minisig).
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const layout = require('./layout');
const keys = require('./keys');
const signing = require('./signing');
const linuxPackage = require('./linux_package');
const { pack, copyStripped } = require('./pack');
const { selection } = require('./build');
const { UsageError, describe } = require('./options');
const { applicationFolder } = require('./app');

const SUITE = 'stable';

const options = {
    url: { value: 'BASE', help: 'the https address the release folder is served at (required)' },
    key: { value: 'FILE', help: `the secret key that signs (default: ${keys.defaultKeyFile(false)})` },
    notes: { value: 'TEXT', help: 'what the release brings, for the manifest' },
    'notes-file': { value: 'FILE', help: 'the notes, from a file' },
    deb: { help: 'a Debian package too' },
    rpm: { help: 'an RPM package too' },
    tar: { help: 'a .tar.gz with an install script too' },
    apt: { help: 'an APT repository in OUT/apt, and a .deb that installs it as its source' },
    'apt-key': { value: 'FILE', help: `the OpenPGP key of the repository (default: ${keys.defaultKeyFile(true)})` },
    'out-dir': { alias: 'o', value: 'OUT', help: 'the release folder (default: DIR/dist/release)' },
    name: { value: 'NAME', help: 'the executable\'s name (default: the name of DIR)' },
    runtime: { value: 'PATH', help: 'the runtime to build with' },
    help: { alias: 'h', help: 'show this text' },
};

const help = () => `Usage: corvane-cli release [DIR] --url BASE [options]

Builds the application in DIR as \`build\` does, signs what it built, and writes the release
folder OUT, to be served at BASE: the new version's files under OUT/VERSION, each with its
signature (FILE.minisig, which minisign -V checks too), and the manifest OUT/latest.json with its
signature, which the runtime's updater reads (configure "updater": { "endpoints":
["BASE/latest.json"], "publicKeys": [...] }). Each release goes into the same OUT; the manifest
names the newest.

Options:
${describe(options)}

The one executable updates itself; an installation of the runtime beside resources.cor takes
the bundle alone when its runtime is the release's, else the runtime too. A .deb or .rpm is
updated by the package manager: --apt adds the .deb to the signed APT repository OUT/apt and
makes the .deb install that repository as its source, so that apt upgrades it.
A key made with \`keys new --endorse-with\` carries its endorsement (KEY.endorsement) into the
manifest, so that installations that pin only the previous key take the release.`;

// Debian's order of versions, as the runtime compares them.
function compareVersions(a, b) {
    const order = (c) => (c === undefined ? 0 : /[0-9]/.test(c) ? 0 : /[A-Za-z]/.test(c) ? c.charCodeAt(0)
        : c === '~' ? -1 : c.charCodeAt(0) + 256);
    const digit = (c) => c !== undefined && /[0-9]/.test(c);
    let i = 0;
    let j = 0;
    while (i < a.length || j < b.length) {
        while ((i < a.length && !digit(a[i])) || (j < b.length && !digit(b[j]))) {
            const difference = order(a[i]) - order(b[j]);
            if (difference) return difference;
            ++i;
            ++j;
        }
        while (a[i] === '0') ++i;
        while (b[j] === '0') ++j;
        let first = 0;
        while (digit(a[i]) && digit(b[j])) {
            if (!first) first = a.charCodeAt(i) - b.charCodeAt(j);
            ++i;
            ++j;
        }
        if (digit(a[i])) return 1;
        if (digit(b[j])) return -1;
        if (first) return first;
    }
    return 0;
}

// The target of a runtime ("linux-x86_64"), from its ELF header.
function targetOf(runtime) {
    const head = Buffer.alloc(20);
    const fd = fs.openSync(runtime, 'r');
    try {
        fs.readSync(fd, head, 0, 20, 0);
    } finally {
        fs.closeSync(fd);
    }
    const machines = { 62: 'x86_64', 183: 'aarch64' };
    const machine = head.readUInt32BE(0) === 0x7f454c46 ? machines[head.readUInt16LE(18)] : undefined;
    if (!machine) throw new Error(`${runtime} is not a runtime for Linux on x86_64 or aarch64`);
    return `linux-${machine}`;
}

function sha256Of(file) {
    const hash = crypto.createHash('sha256');
    const fd = fs.openSync(file, 'r');
    try {
        const chunk = Buffer.allocUnsafe(1 << 20);
        for (let got; (got = fs.readSync(fd, chunk, 0, chunk.length, null)) > 0;) {
            hash.update(chunk.subarray(0, got));
        }
    } finally {
        fs.closeSync(fd);
    }
    return hash.digest('hex');
}

function writeAtomically(file, content) {
    const partial = `${file}.partial-${process.pid}`;
    fs.writeFileSync(partial, content);
    fs.renameSync(partial, file);
}

// Signs `file` (FILE.minisig beside it) and returns its manifest entry under `base`/`relative`.
function signed(file, relative, base, key) {
    const signature = signing.sign(fs.readFileSync(file), key,
                                   `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${path.basename(file)}\thashed`);
    fs.writeFileSync(`${file}.minisig`, signature);
    return { url: `${base}/${relative}`, size: fs.statSync(file).size, sha256: sha256Of(file), signature };
}

// Adds the .deb to the repository in OUT/apt and writes its indices anew, signed. The indices
// are made in a folder of their own and take the old ones' place once they are whole.
async function publishToApt({ outDir, deb, d, aptKey, architecture }) {
    const repository = path.join(outDir, 'apt');
    const pool = path.join(repository, 'pool', 'main');
    fs.mkdirSync(pool, { recursive: true });
    fs.copyFileSync(deb, path.join(pool, path.basename(deb)));
    const ftparchive = linuxPackage.requireTool('apt-ftparchive', 'apt-utils');
    const fresh = fs.mkdtempSync(path.join(repository, '.dists-'));
    fs.chmodSync(fresh, 0o755);
    try {
        const suite = path.join(fresh, SUITE);
        const binaries = path.join(suite, 'main', `binary-${architecture}`);
        fs.mkdirSync(binaries, { recursive: true });
        const packages = linuxPackage.run(ftparchive, ['packages', 'pool'], { cwd: repository });
        fs.writeFileSync(path.join(binaries, 'Packages'), packages);
        fs.writeFileSync(path.join(binaries, 'Packages.gz'), zlib.gzipSync(packages, { level: 9 }));
        const field = (name, value) => ['-o', `APT::FTPArchive::Release::${name}=${value}`];
        const release = linuxPackage.run(ftparchive, [
            ...field('Origin', d.packageName), ...field('Label', d.displayName), ...field('Suite', SUITE),
            ...field('Codename', SUITE), ...field('Architectures', architecture),
            ...field('Components', 'main'), ...field('Description', `${d.displayName}: ${d.summary}`),
            'release', suite,
        ]);
        const signatures = await keys.signForApt(aptKey, release);
        fs.writeFileSync(path.join(suite, 'Release'), release);
        fs.writeFileSync(path.join(suite, 'Release.gpg'), signatures.releaseGpg);
        fs.writeFileSync(path.join(suite, 'InRelease'), signatures.inRelease);
        const dists = path.join(repository, 'dists');
        const old = `${dists}.old-${process.pid}`;
        if (fs.existsSync(dists)) fs.renameSync(dists, old);
        fs.renameSync(fresh, dists);
        fs.rmSync(old, { recursive: true, force: true });
    } finally {
        fs.rmSync(fresh, { recursive: true, force: true });
    }
    return repository;
}

async function run(parsed, note) {
    if (parsed.options.help) {
        console.log(help());
        return 0;
    }
    const { appDir, config } = applicationFolder(parsed.positionals[0]);
    const base = (parsed.options.url ?? '').replace(/\/+$/, '');
    if (!/^https:\/\/[^\s/?#]+(\/[^\s?#]*)?$/.test(base)) {
        throw new UsageError(parsed.options.url ? `--url ${parsed.options.url} is not an https address ` +
                             '(the runtime fetches updates over https only)' : '--url BASE is required');
    }
    const version = config.version;
    if (typeof version !== 'string' || !/^[0-9][A-Za-z0-9.+~]*$/.test(version)) {
        throw new Error('corvane.config.json needs a version that starts with a digit and holds only ' +
                        'letters, digits, ".", "+" and "~" (such as "1.2.0")');
    }
    if (typeof config.applicationId !== 'string' || config.applicationId === '') {
        throw new Error('corvane.config.json needs an applicationId: the manifest is for it alone');
    }
    if (parsed.options.notes !== undefined && parsed.options['notes-file'] !== undefined) {
        throw new UsageError('give --notes or --notes-file, not both');
    }
    const notes = parsed.options['notes-file'] !== undefined
        ? fs.readFileSync(parsed.options['notes-file'], 'utf8') : parsed.options.notes ?? '';
    const runtime = layout.requireRuntime(parsed.options.runtime);
    const outDir = path.resolve(parsed.options['out-dir'] ?? path.join(appDir, 'dist', 'release'));
    if (outDir === appDir || appDir.startsWith(outDir + path.sep)) {
        throw new UsageError('the release folder would hold the application folder; name another with --out-dir');
    }
    const name = parsed.options.name ?? path.basename(appDir);
    if (name.includes('/') || name === '.' || name === '..') throw new UsageError(`--name ${name} is not a file name`);
    const latestFile = path.join(outDir, 'latest.json');
    if (fs.existsSync(latestFile)) {
        const latest = JSON.parse(fs.readFileSync(latestFile, 'utf8')).version;
        if (typeof latest === 'string' && compareVersions(version, latest) <= 0) {
            throw new Error(`${outDir} holds version ${latest} already; raise the version in ` +
                            'corvane.config.json above it');
        }
    }
    const versionDir = path.join(outDir, version);
    if (fs.existsSync(versionDir)) throw new Error(`${versionDir} exists: version ${version} is released`);

    const keyFile = path.resolve(parsed.options.key ?? keys.defaultKeyFile(false));
    const key = await keys.readSigningKey(keyFile);
    const publicKey = signing.publicKeyLine(key);
    const endorsementFile = `${keyFile}.endorsement`;
    const endorsement = fs.existsSync(endorsementFile) ? fs.readFileSync(endorsementFile, 'utf8') : null;
    const pinned = Array.isArray(config.updater?.publicKeys) ? config.updater.publicKeys : [];
    if (!config.updater || !Array.isArray(config.updater.endpoints) || pinned.length === 0) {
        note('warning: corvane.config.json has no updater with endpoints and publicKeys: this ' +
             'version cannot update itself to a later one');
    } else if (!pinned.includes(publicKey) && !endorsement) {
        note(`warning: the signing key ${keyFile} is not among updater.publicKeys: installations of ` +
             'this version will refuse the releases it signs');
    }
    const aptKey = parsed.options.apt ? path.resolve(parsed.options['apt-key'] ?? keys.defaultKeyFile(true)) : null;
    if (aptKey && !fs.existsSync(aptKey)) {
        throw new UsageError(`the repository's OpenPGP key ${aptKey} does not exist; corvane-cli keys new --openpgp makes one`);
    }

    // What a package needs from the configuration is told before anything is built.
    if (parsed.options.deb || parsed.options.rpm || parsed.options.tar || parsed.options.apt) {
        linuxPackage.check({ appDir, config, name });
    }
    const target = targetOf(runtime);
    fs.mkdirSync(outDir, { recursive: true });
    const work = fs.mkdtempSync(path.join(outDir, '.release-'));
    // Served as it is: readable by the web server's user.
    fs.chmodSync(work, 0o755);
    try {
        const skip = selection(appDir, config, outDir);
        const targetDir = path.join(work, target);
        const executable = path.join(targetDir, name);
        await pack({ appDir, output: executable, runtime, skip, note });
        await pack({ appDir, output: path.join(targetDir, 'resources.cor'), skip, note });
        copyStripped(runtime, path.join(targetDir, 'corvane'), note);
        const packExecutable = async (output) => fs.copyFileSync(executable, output);
        const packages = {};
        const made = { appDir, config, outDir: work, name, packExecutable, note };
        const architecture = linuxPackage.run('dpkg', ['--print-architecture']).trim();
        if (parsed.options.deb || parsed.options.apt) {
            const apt = aptKey && { url: `${base}/apt`, suite: SUITE, keyring: keys.aptKeyring(aptKey) };
            packages.deb = await linuxPackage.buildDeb({ ...made, apt });
        }
        if (parsed.options.rpm) packages.rpm = await linuxPackage.buildRpm(made);
        if (parsed.options.tar) packages.tar = await linuxPackage.buildTar(made);

        const at = (file) => `${version}/${path.relative(work, file).split(path.sep).join('/')}`;
        const entries = {
            executable: signed(executable, at(executable), base, key),
            bundle: {
                ...signed(path.join(targetDir, 'resources.cor'), at(path.join(targetDir, 'resources.cor')), base, key),
                runtime: signed(path.join(targetDir, 'corvane'), at(path.join(targetDir, 'corvane')), base, key),
            },
        };
        for (const [kind, file] of Object.entries(packages)) entries[kind] = signed(file, at(file), base, key);
        let repository = null;
        if (aptKey) {
            entries.deb.repository = `${base}/apt`;
            repository = await publishToApt({ outDir, deb: packages.deb, d: linuxPackage.details(config, name, appDir),
                                              aptKey, architecture });
        }
        fs.renameSync(work, versionDir);
        const manifest = {
            applicationId: config.applicationId,
            version,
            notes,
            date: new Date().toISOString(),
            targets: { [target]: entries },
        };
        if (endorsement) manifest.nextKey = { publicKey, signature: endorsement };
        const text = `${JSON.stringify(manifest, null, 2)}\n`;
        const signature = signing.sign(Buffer.from(text), key,
                                       `timestamp:${Math.floor(Date.now() / 1000)}\tfile:latest.json\t` +
                                       `version:${version}\thashed`);
        // The signature goes first: a manifest is never served newer than its signature for
        // longer than the moment between the two renames.
        writeAtomically(`${latestFile}.minisig`, signature);
        writeAtomically(latestFile, text);
        console.log(`Wrote the release ${version} of ${config.applicationId} to ${outDir}: ` +
                    `${Object.keys(entries).join(', ')} for ${target}, signed by key ` +
                    `${signing.keyIdText(key.keyId)}${repository ? `, and the APT repository ${repository}` : ''}.`);
        console.log(`Serve ${outDir} at ${base}; the application's updater reads ${base}/latest.json.`);
        return 0;
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
}

module.exports = { options, help, run, positionals: 1, compareVersions, targetOf };
