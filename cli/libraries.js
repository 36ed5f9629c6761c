// @ts-check
// Whether the system has the shared libraries the runtime needs (as `ldd` sees them), and the
// Debian packages that bring the ones that are missing.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// The libraries the runtime and its window system's module link, and the ones they link that a minimal system may lack, with
// the Debian 12 package of each.
const PACKAGES = {
    'libssl.so.3': 'libssl3',
    'libcrypto.so.3': 'libssl3',
    'libwebkit2gtk-4.1.so.0': 'libwebkit2gtk-4.1-0',
    'libjavascriptcoregtk-4.1.so.0': 'libjavascriptcoregtk-4.1-0',
    'libsoup-3.0.so.0': 'libsoup-3.0-0',
    'libX11.so.6': 'libx11-6',
    'libXtst.so.6': 'libxtst6',
    'libXi.so.6': 'libxi6',
    'libXext.so.6': 'libxext6',
    'libnotify.so.4': 'libnotify4',
    'libsecret-1.so.0': 'libsecret-1-0',
    'libgtk-3.so.0': 'libgtk-3-0',
    'libgdk-3.so.0': 'libgtk-3-0',
    'libatk-1.0.so.0': 'libatk1.0-0',
    'libatk-bridge-2.0.so.0': 'libatk-bridge2.0-0',
    'libpango-1.0.so.0': 'libpango-1.0-0',
    'libpangocairo-1.0.so.0': 'libpangocairo-1.0-0',
    'libharfbuzz.so.0': 'libharfbuzz0b',
    'libcairo.so.2': 'libcairo2',
    'libcairo-gobject.so.2': 'libcairo-gobject2',
    'libgdk_pixbuf-2.0.so.0': 'libgdk-pixbuf-2.0-0',
    'libepoxy.so.0': 'libepoxy0',
    'libgio-2.0.so.0': 'libglib2.0-0',
    'libgobject-2.0.so.0': 'libglib2.0-0',
    'libglib-2.0.so.0': 'libglib2.0-0',
    'libgmodule-2.0.so.0': 'libglib2.0-0',
    'libstdc++.so.6': 'libstdc++6',
    'libgcc_s.so.1': 'libgcc-s1',
    'libz.so.1': 'zlib1g',
};

// The window system's module that the runtime `file` carries in its section corvane_gtk and
// loads when a window or a desktop service is asked for, as bytes; null when it has none (a
// runtime built without it, or a file that is not a 64-bit ELF executable).
function carriedModule(file) {
    const data = fs.readFileSync(file);
    if (data.length < 64 || data.readUInt32BE(0) !== 0x7f454c46 || data[4] !== 2 || data[5] !== 1) {
        return null;
    }
    const tableOffset = Number(data.readBigUInt64LE(0x28));
    const entrySize = data.readUInt16LE(0x3a);
    const count = data.readUInt16LE(0x3c);
    const section = (index) => {
        const at = tableOffset + index * entrySize;
        return { name: data.readUInt32LE(at), offset: Number(data.readBigUInt64LE(at + 0x18)),
                 size: Number(data.readBigUInt64LE(at + 0x20)) };
    };
    if (tableOffset === 0 || tableOffset + count * entrySize > data.length) return null;
    const names = section(data.readUInt16LE(0x3e));
    for (let index = 0; index < count; index++) {
        const entry = section(index);
        const start = names.offset + entry.name;
        const name = data.toString('latin1', start, data.indexOf(0, start));
        if (name === 'corvane_gtk' && entry.offset + entry.size <= data.length) {
            return data.subarray(entry.offset, entry.offset + entry.size);
        }
    }
    return null;
}

// Calls `use` with the path of a copy of the module `file` carries (null when it carries none).
function withCarriedModule(file, use) {
    const module = carriedModule(file);
    if (!module) return use(null);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-module-'));
    try {
        const copy = path.join(dir, 'corvane-gtk.so');
        fs.writeFileSync(copy, module);
        return use(copy);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// The sonames `ldd` reports as not found for `file`, and unless `withoutWindow` for the window
// system's module it carries; none when `ldd` is not there to ask.
function missingLibraries(file, { withoutWindow = false } = {}) {
    const missing = missingLibrariesOf(file);
    if (!withoutWindow) {
        withCarriedModule(file, (module) => module && missing.push(...missingLibrariesOf(module)));
    }
    return [...new Set(missing)];
}

function missingLibrariesOf(file) {
    let out;
    try {
        out = childProcess.execFileSync('ldd', [file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
        if (error.code === 'ENOENT') return [];
        out = String(error.stdout ?? '');
    }
    return [...new Set([...out.matchAll(/^\s*(\S+) => not found/gm)].map((match) => match[1]))];
}

// Throws an error that names the missing libraries and the apt-get line that installs them;
// `withoutWindow` leaves out those only the window and the desktop's services need.
function checkLibraries(file, options = {}) {
    const missing = missingLibraries(file, options);
    if (missing.length === 0) return;
    const packages = [...new Set(missing.map((soname) => PACKAGES[soname]).filter(Boolean))];
    const unknown = missing.filter((soname) => !PACKAGES[soname]);
    const lines = [`the runtime needs shared libraries that this system does not have: ${missing.join(', ')}`];
    if (packages.length > 0) {
        lines.push('Install them with:', `  sudo apt-get install --no-install-recommends ${packages.join(' ')}`);
    }
    if (unknown.length > 0) {
        lines.push(`(${unknown.join(', ')}: \`apt-file search\` names the package that has it)`);
    }
    throw new Error(lines.join('\n'));
}

module.exports = { checkLibraries, missingLibraries, withCarriedModule };
