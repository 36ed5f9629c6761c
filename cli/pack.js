// @ts-check
// Packs an application folder into a resource bundle (resources.cor), and injects a bundle into a
// copy of the runtime: one self-contained executable.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const RESOURCE_NAME = 'CORVANEJS_RESOURCES_COR';
const SENTINEL_FUSE = 'POSTJECT_SENTINEL_fce680ab2cc467b6e072b8b5df1996b2';
// The runtime reads file offsets as signed 32-bit numbers.
const MAX_OFFSET = 2 ** 31 - 1;
// Made by the runtime at the top of an application folder, or the runtime itself.
const GENERATED = new Set(['resources.cor', '.tmp', '.storage', 'corvanejs.log', 'corvane',
                           '.corvane-update.json']);
// Above this size, injecting into an executable is slow and needs many times the bundle's size
// in memory: the injector holds the whole executable, and copies of it, while it works.
const LARGE_BUNDLE = 64 * 1024 * 1024;

// Whether `full`, a path in `appDir`, is one of the files the runtime makes at the top of an
// application folder (or the runtime itself), which are never packed.
function isGenerated(appDir, full) {
    return path.dirname(full) === appDir && GENERATED.has(path.basename(full)) &&
        (path.basename(full) !== 'corvane' || fs.statSync(full).isFile());
}

// Whether `file` is an executable that carries the runtime's marker: a copy of the runtime, or
// an application packed into one executable. Such a file would be packed along silently, and its
// marker makes a later injection fail.
function carriesRuntimeMarker(file) {
    const fd = fs.openSync(file, 'r');
    try {
        const head = Buffer.alloc(4);
        if (fs.readSync(fd, head, 0, 4, 0) !== 4 || !head.equals(Buffer.from('\x7fELF', 'latin1'))) {
            return false;
        }
        const marker = Buffer.from(SENTINEL_FUSE);
        const chunk = Buffer.allocUnsafe(1 << 20);
        let carried = Buffer.alloc(0);
        for (let position = 0; ;) {
            const got = fs.readSync(fd, chunk, 0, chunk.length, position);
            if (got === 0) {
                return false;
            }
            const window = Buffer.concat([carried, chunk.subarray(0, got)]);
            if (window.includes(marker)) {
                return true;
            }
            carried = window.subarray(Math.max(0, window.length - marker.length + 1));
            position += got;
        }
    } finally {
        fs.closeSync(fd);
    }
}

// Whether `file` begins as a secret signing key does: a minisign secret key (what `corvane-cli keys
// new` writes) or an OpenPGP secret key. Packed, it would ship to every user, who could then sign
// updates of the application.
function isSecretKey(file) {
    const fd = fs.openSync(file, 'r');
    try {
        const head = Buffer.alloc(64);
        const text = head.toString('latin1', 0, fs.readSync(fd, head, 0, 64, 0));
        return /^untrusted comment: minisign (encrypted )?secret key/.test(text) ||
            text.startsWith('-----BEGIN PGP PRIVATE KEY BLOCK-----');
    } finally {
        fs.closeSync(fd);
    }
}

// Every directory and file below `root`, parents before children, names sorted so that the
// same folder always gives the same bundle. Symbolic links are followed; loops are refused.
function collect(root, skip, note) {
    const entries = [];
    const walk = (dir, ancestors) => {
        for (const name of fs.readdirSync(dir).sort()) {
            const full = path.join(dir, name);
            if (skip(full)) {
                continue;
            }
            let stat;
            try {
                stat = fs.statSync(full);
            } catch (error) {
                throw new Error(`${full}: ${error.code === 'ENOENT' ? 'broken link' : error.message}`);
            }
            if (stat.isDirectory()) {
                const real = fs.realpathSync(full);
                if (ancestors.has(real)) {
                    throw new Error(`${full}: a link loops back to ${real}`);
                }
                entries.push({ type: 'directory', path: full });
                walk(full, new Set([...ancestors, real]));
            } else if (stat.isFile()) {
                if (isSecretKey(full)) {
                    throw new Error(`${full} is a secret signing key: move it out of the ` +
                                    'application folder, or it ships to every user');
                }
                if (carriesRuntimeMarker(full)) {
                    note(`left out ${path.relative(root, full)}: it is a copy of the runtime or an ` +
                         'application packed earlier');
                    continue;
                }
                entries.push({ type: 'file', path: full, stat });
            } else {
                throw new Error(`${full}: not a regular file or a directory`);
            }
        }
    };
    walk(root, new Set([fs.realpathSync(root)]));
    return entries;
}

function checkOffsets(header) {
    const pending = [header];
    while (pending.length) {
        const node = pending.pop();
        if (node.files) {
            pending.push(...Object.values(node.files));
        }
        if (typeof node.offset === 'string' && Number(node.offset) > MAX_OFFSET) {
            throw new Error('the application is too large: every file must start within the ' +
                            'first 2 GiB of the bundle');
        }
    }
}

function writeAll(fd, buffer) {
    for (let done = 0; done < buffer.length;) {
        done += fs.writeSync(fd, buffer, done, buffer.length - done);
    }
}

function copyInto(fd, file) {
    const chunk = Buffer.allocUnsafe(1 << 20);
    const input = fs.openSync(file.path, 'r');
    let copied = 0;
    try {
        for (;;) {
            const got = fs.readSync(input, chunk, 0, chunk.length, null);
            if (got === 0) {
                break;
            }
            writeAll(fd, chunk.subarray(0, got));
            copied += got;
        }
    } finally {
        fs.closeSync(input);
    }
    if (copied !== file.stat.size) {
        throw new Error(`${file.path} changed while it was packed`);
    }
}

// The bundle's header text: the folder as a tree of nodes, a directory's entries under `files`,
// a file's `size` and `offset` (a decimal string: where it starts in the data area, which holds
// the files back to back in the order of `files`).
function headerOf(appDir, entries, files) {
    const root = { files: {} };
    let offset = 0;
    for (const entry of entries) {
        const names = path.relative(appDir, entry.path).split(path.sep);
        let parent = root;
        for (const name of names.slice(0, -1)) parent = parent.files[name];
        const name = names[names.length - 1];
        if (entry.type === 'directory') {
            parent.files[name] = { files: {} };
            continue;
        }
        const node = { size: entry.stat.size, offset: String(offset) };
        if (entry.stat.mode & 0o100) node.executable = true;
        parent.files[name] = node;
        offset += entry.stat.size;
        files.push(entry);
    }
    return root;
}

// A pickled string, as the bundle's header is stored: the payload's size, the text's length,
// the text, zeros up to a multiple of 4.
function pickledString(text) {
    const bytes = Buffer.from(text, 'utf8');
    const padded = (bytes.length + 3) & ~3;
    const out = Buffer.alloc(8 + padded);
    out.writeUInt32LE(4 + padded, 0);
    out.writeUInt32LE(bytes.length, 4);
    bytes.copy(out, 8);
    return out;
}

// Writes the bundle of `appDir` to `target` (a new file) and returns how many files it holds.
// The bundle is an ASAR archive: the size of the header, the header, then the data area.
function writeBundle(appDir, target, skip, note) {
    const files = [];
    const header = headerOf(appDir, collect(appDir, skip, note), files);
    checkOffsets(header);
    const headerBuffer = pickledString(JSON.stringify(header));
    const sizeBuffer = Buffer.alloc(8);
    sizeBuffer.writeUInt32LE(4, 0);
    sizeBuffer.writeUInt32LE(headerBuffer.length, 4);

    const fd = fs.openSync(target, 'wx', 0o644);
    try {
        writeAll(fd, sizeBuffer);
        writeAll(fd, headerBuffer);
        for (const file of files) {
            copyInto(fd, file);
        }
        fs.fsyncSync(fd);
    } finally {
        fs.closeSync(fd);
    }
    return files.length;
}

// A copy of `runtime` at `target` without its debug information and its symbol table, which an
// application does not need: the debug information is most of a development build's size, the
// symbol table a quarter of what is left.
function copyStripped(runtime, target, note) {
    try {
        childProcess.execFileSync('strip', ['--strip-all', '-o', target, runtime],
                                  { stdio: ['ignore', 'ignore', 'pipe'] });
        fs.chmodSync(target, 0o755);
    } catch (error) {
        fs.rmSync(target, { force: true });
        if (error.code !== 'ENOENT') {
            throw new Error(`strip could not copy ${runtime}: ${String(error.stderr || error.message).trim()}`);
        }
        if (hasSymbols(runtime)) {
            note('warning: strip (binutils) is not installed; the runtime is copied with its ' +
                 'symbols and debug information');
        }
        fs.copyFileSync(runtime, target, fs.constants.COPYFILE_EXCL);
        fs.chmodSync(target, 0o755);
    }
}

// Whether a 64-bit little-endian ELF file has a symbol table or debug information (the runtime
// this package carries has neither).
function hasSymbols(file) {
    const image = fs.readFileSync(file);
    if (image.length < 64 || image.readUInt32BE(0) !== 0x7f454c46 || image[4] !== 2 || image[5] !== 1) {
        return true;
    }
    const sections = Number(image.readBigUInt64LE(0x28));
    const size = image.readUInt16LE(0x3a);
    const count = image.readUInt16LE(0x3c);
    const names = sections + image.readUInt16LE(0x3e) * size;
    if (names + size > image.length) return true;
    const namesAt = Number(image.readBigUInt64LE(names + 0x18));
    for (let i = 0; i < count; ++i) {
        const at = image.readUInt32LE(sections + i * size) + namesAt;
        const name = image.toString('latin1', at, image.indexOf(0, at));
        if (name === '.symtab' || name.startsWith('.debug_')) return true;
    }
    return false;
}

// Whether the runtime can carry a bundle injected into it; why not, for an error, when it cannot.
function whyCannotCarry(runtime, image = fs.readFileSync(runtime)) {
    if (image.includes(SENTINEL_FUSE)) return null;
    return `${runtime} cannot carry an application inside itself: it is a runtime built without ` +
        'injected bundles. Build with --bundle (the runtime beside resources.cor), or name a ' +
        'runtime that can with --runtime';
}

async function injectInto(runtime, target, bundlePath, note) {
    const { inject } = require('postject');
    const image = fs.readFileSync(runtime);
    const cannot = whyCannotCarry(runtime, image);
    if (cannot) throw new Error(cannot);
    if (image.includes(`${SENTINEL_FUSE}:1`)) {
        throw new Error(`${runtime} already carries an injected bundle; name the plain runtime ` +
                        'with --runtime');
    }
    const bundleSize = fs.statSync(bundlePath).size;
    if (bundleSize > LARGE_BUNDLE) {
        note(`note: the bundle is ${Math.round(bundleSize / 2 ** 20)} MiB; injecting it into the ` +
             `executable takes a while and about ${((bundleSize * 15) / 2 ** 30).toFixed(1)} GiB ` +
             'of memory. For large applications, ship resources.cor beside the runtime instead.');
    }
    copyStripped(runtime, target, note);
    // The ELF writer inside the injector warns about the unnamed note section it adds; the
    // note is found by its own name, so the warning is noise.
    const warn = console.warn;
    console.warn = (...args) => {
        if (!/^warning: Can't find string offset for section name/.test(String(args[0]))) {
            warn(...args);
        }
    };
    try {
        await inject(target, RESOURCE_NAME, fs.readFileSync(bundlePath),
                     { sentinelFuse: SENTINEL_FUSE });
    } catch (error) {
        if (/sentinel/i.test(String(error.message))) {
            throw new Error('the runtime\'s marker appears more than once once the bundle is in ' +
                            'the executable: a file of the application holds the text ' +
                            `${SENTINEL_FUSE} (a runtime or a packed application under ` +
                            'another name?); remove it from the application folder');
        }
        throw error;
    } finally {
        console.warn = warn;
    }
    const fd = fs.openSync(target, 'r+');
    try {
        fs.fsyncSync(fd);
    } finally {
        fs.closeSync(fd);
    }
    fs.chmodSync(target, 0o755);
}

// Writes the bundle of `appDir` (with `runtime`: the executable) to `output`. The output is
// written beside its place and renamed into it, and a failed run also removes the folders it
// made, so it leaves nothing behind. `skip(full)` leaves more files out.
/**
 * @param {{ appDir: string, output: string, runtime?: string | null,
 *           skip?: (full: string) => boolean, note: (text: string) => void }} options
 */
async function pack({ appDir, output, runtime = null, skip = () => false, note }) {
    const partial = `${output}.partial-${process.pid}`;
    const bundle = runtime ? `${partial}.cor` : partial;
    const leaveOut = (full) => full === output || full.startsWith(`${output}.partial-`) ||
        isGenerated(appDir, full) || skip(full);
    const madeFolder = fs.mkdirSync(path.dirname(output), { recursive: true });
    try {
        const count = writeBundle(appDir, bundle, leaveOut, note);
        if (runtime) {
            await injectInto(runtime, partial, bundle, note);
            fs.unlinkSync(bundle);
        }
        fs.renameSync(partial, output);
        return count;
    } catch (error) {
        for (const leftover of new Set([partial, bundle])) {
            fs.rmSync(leftover, { force: true });
        }
        if (madeFolder) {
            fs.rmSync(madeFolder, { recursive: true, force: true });
        }
        throw error;
    }
}

module.exports = { GENERATED, pack, copyStripped, whyCannotCarry };
