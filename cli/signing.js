// @ts-check
// Ed25519 keys and signatures in minisign's formats, so that `minisign -V` checks what
// corvane-cli signs and the runtime checks what it downloads with the same few rules.
//
//   public key   "untrusted comment: ..." and Base64 of "Ed", the key id (8 bytes) and the key
//   secret key   Base64 of "Ed", the KDF ("Sc" for scrypt, or none), "B2", the scrypt salt and
//                limits, then the key id, the secret key and a BLAKE2b-256 checksum, encrypted by
//                XOR with scrypt's output for the passphrase
//   signature    Base64 of "ED", the key id and Ed25519(BLAKE2b-512(file)), then a trusted
//                comment and Ed25519(signature ‖ trusted comment)
'use strict';

const crypto = require('crypto');

const SIGNATURE_ALGORITHM = Buffer.from('Ed');
const PREHASHED = Buffer.from('ED');
const SCRYPT = Buffer.from('Sc');
const NO_KDF = Buffer.from([0, 0]);
const CHECKSUM = Buffer.from('B2');
// scrypt's limits in libsodium's terms, as the key file stores them: N = 2^18, r = 8, p = 1
// (256 MiB, about a second), between libsodium's "interactive" and "sensitive" settings.
const OPS_LIMIT = 2n ** 23n;
const MEM_LIMIT = 2n ** 28n;

class SigningError extends Error {}

// BLAKE2b with an output of `length` bytes (RFC 7693). Node's crypto offers only the 64-byte
// form, and the secret key's checksum is the 32-byte one, which is not a prefix of it.
const IV = [0x6a09e667f3bcc908n, 0xbb67ae8584caa73bn, 0x3c6ef372fe94f82bn, 0xa54ff53a5f1d36f1n,
            0x510e527fade682d1n, 0x9b05688c2b3e6c1fn, 0x1f83d9abfb41bd6bn, 0x5be0cd19137e2179n];
const SIGMA = [
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
    [14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3],
    [11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4],
    [7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8],
    [9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13],
    [2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9],
    [12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11],
    [13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10],
    [6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5],
    [10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0],
];
const MASK = 2n ** 64n - 1n;
const rotr = (/** @type {bigint} */ x, /** @type {bigint} */ n) => ((x >> n) | (x << (64n - n))) & MASK;

function blake2b(data, length) {
    const h = IV.slice();
    h[0] ^= 0x01010000n ^ BigInt(length);
    const blocks = Math.max(1, Math.ceil(data.length / 128));
    for (let b = 0; b < blocks; ++b) {
        const block = Buffer.alloc(128);
        data.copy(block, 0, b * 128, Math.min(data.length, (b + 1) * 128));
        const m = Array.from({ length: 16 }, (_, i) => block.readBigUInt64LE(i * 8));
        const last = b === blocks - 1;
        const v = [...h, ...IV];
        v[12] ^= BigInt(last ? data.length : (b + 1) * 128);
        if (last) v[14] ^= MASK;
        const g = (a, bb, c, d, x, y) => {
            v[a] = (v[a] + v[bb] + x) & MASK; v[d] = rotr(v[d] ^ v[a], 32n);
            v[c] = (v[c] + v[d]) & MASK; v[bb] = rotr(v[bb] ^ v[c], 24n);
            v[a] = (v[a] + v[bb] + y) & MASK; v[d] = rotr(v[d] ^ v[a], 16n);
            v[c] = (v[c] + v[d]) & MASK; v[bb] = rotr(v[bb] ^ v[c], 63n);
        };
        for (let round = 0; round < 12; ++round) {
            const s = SIGMA[round % 10];
            g(0, 4, 8, 12, m[s[0]], m[s[1]]); g(1, 5, 9, 13, m[s[2]], m[s[3]]);
            g(2, 6, 10, 14, m[s[4]], m[s[5]]); g(3, 7, 11, 15, m[s[6]], m[s[7]]);
            g(0, 5, 10, 15, m[s[8]], m[s[9]]); g(1, 6, 11, 12, m[s[10]], m[s[11]]);
            g(2, 7, 8, 13, m[s[12]], m[s[13]]); g(3, 4, 9, 14, m[s[14]], m[s[15]]);
        }
        for (let i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
    }
    const out = Buffer.alloc(64);
    h.forEach((word, i) => out.writeBigUInt64LE(word, i * 8));
    return out.subarray(0, length);
}

// libsodium's scrypt limits as scrypt's parameters (its pickparams), so that a key file with
// other limits, written by minisign itself, opens too.
function scryptParameters(opsLimit, memLimit) {
    const ops = opsLimit < 32768n ? 32768n : opsLimit;
    const r = 8n;
    let logN = 1n;
    let p = 1n;
    const maxN = ops < memLimit / 32n ? ops / (r * 4n) : memLimit / (r * 128n);
    while (logN < 63n && (1n << logN) <= maxN / 2n) ++logN;
    if (!(ops < memLimit / 32n)) {
        let maxrp = (ops / 4n) / (1n << logN);
        if (maxrp > 0x3fffffffn) maxrp = 0x3fffffffn;
        p = maxrp / r;
    }
    return { N: Number(1n << logN), r: Number(r), p: Number(p) };
}

function keyStream(passphrase, salt, opsLimit, memLimit, length) {
    const { N, r, p } = scryptParameters(opsLimit, memLimit);
    return crypto.scryptSync(Buffer.from(passphrase, 'utf8'), salt, length,
                             { N, r, p, maxmem: 128 * N * r * p + (64 << 20) });
}

const xor = (a, b) => Buffer.from(a.map((byte, i) => byte ^ b[i]));

// A key id as minisign prints it: the 8 bytes read as a little-endian number, in hex.
function keyIdText(keyId) {
    return Buffer.from(keyId).reverse().toString('hex').toUpperCase();
}

// A new key: { keyId, seed, publicKey } (8, 32 and 32 bytes).
function newKey() {
    const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
    const seed = Buffer.from(privateKey.export({ format: 'jwk' }).d, 'base64url');
    const pub = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
    return { keyId: crypto.randomBytes(8), seed, publicKey: pub };
}

// The Base64 line the configuration pins (updater.publicKeys).
function publicKeyLine(key) {
    return Buffer.concat([SIGNATURE_ALGORITHM, key.keyId, key.publicKey]).toString('base64');
}

function publicKeyFile(key) {
    return `untrusted comment: minisign public key ${keyIdText(key.keyId)}\n${publicKeyLine(key)}\n`;
}

// The public key a line (or a whole public key file) holds: { keyId, publicKey }.
function readPublicKey(text) {
    const lines = String(text).split('\n').map((line) => line.trim()).filter(Boolean);
    const line = lines.find((entry) => !entry.startsWith('untrusted comment:')) ?? '';
    const bytes = Buffer.from(line, 'base64');
    if (bytes.length !== 42 || !bytes.subarray(0, 2).equals(SIGNATURE_ALGORITHM) ||
        bytes.toString('base64') !== line) {
        throw new SigningError('not a minisign public key');
    }
    return { keyId: bytes.subarray(2, 10), publicKey: bytes.subarray(10) };
}

// The secret key file, protected by `passphrase` unless it is empty.
function secretKeyFile(key, passphrase) {
    const secret = Buffer.concat([key.seed, key.publicKey]);
    const checksum = blake2b(Buffer.concat([SIGNATURE_ALGORITHM, key.keyId, secret]), 32);
    let keyPart = Buffer.concat([key.keyId, secret, checksum]);
    const salt = passphrase ? crypto.randomBytes(32) : Buffer.alloc(32);
    const limits = Buffer.alloc(16);
    if (passphrase) {
        limits.writeBigUInt64LE(OPS_LIMIT, 0);
        limits.writeBigUInt64LE(MEM_LIMIT, 8);
        keyPart = xor(keyPart, keyStream(passphrase, salt, OPS_LIMIT, MEM_LIMIT, keyPart.length));
    }
    const bytes = Buffer.concat([SIGNATURE_ALGORITHM, passphrase ? SCRYPT : NO_KDF, CHECKSUM, salt,
                                 limits, keyPart]);
    const what = passphrase ? 'encrypted secret key' : 'secret key, not encrypted';
    return `untrusted comment: minisign ${what}\n${bytes.toString('base64')}\n`;
}

// Whether a secret key file needs a passphrase to open.
function isProtected(text) {
    return decodeSecret(text).subarray(2, 4).equals(SCRYPT);
}

function decodeSecret(text) {
    const lines = String(text).split('\n').map((line) => line.trim()).filter(Boolean);
    if (lines.length < 2 || !lines[0].startsWith('untrusted comment:')) {
        throw new SigningError('not a minisign secret key');
    }
    const bytes = Buffer.from(lines[1], 'base64');
    if (bytes.length !== 158 || !bytes.subarray(0, 2).equals(SIGNATURE_ALGORITHM) ||
        !bytes.subarray(4, 6).equals(CHECKSUM)) {
        throw new SigningError('not a minisign secret key');
    }
    return bytes;
}

// The key of a secret key file: { keyId, seed, publicKey }.
function readSecretKey(text, passphrase) {
    const bytes = decodeSecret(text);
    const kdf = bytes.subarray(2, 4);
    let keyPart = bytes.subarray(54);
    if (kdf.equals(SCRYPT)) {
        if (!passphrase) throw new SigningError('the key is protected by a passphrase');
        const salt = bytes.subarray(6, 38);
        const ops = bytes.readBigUInt64LE(38);
        const mem = bytes.readBigUInt64LE(46);
        keyPart = xor(keyPart, keyStream(passphrase, salt, ops, mem, keyPart.length));
    } else if (!kdf.equals(NO_KDF)) {
        throw new SigningError('the key is protected in a way this command does not know');
    }
    const keyId = keyPart.subarray(0, 8);
    const secret = keyPart.subarray(8, 72);
    const checksum = blake2b(Buffer.concat([SIGNATURE_ALGORITHM, keyId, secret]), 32);
    if (!checksum.equals(keyPart.subarray(72, 104))) {
        throw new SigningError(kdf.equals(SCRYPT) ? 'wrong passphrase' : 'the key file is damaged');
    }
    const key = { keyId: Buffer.from(keyId), seed: Buffer.from(secret.subarray(0, 32)),
                  publicKey: Buffer.from(secret.subarray(32)) };
    const derived = crypto.createPublicKey(privateKeyObject(key)).export({ format: 'jwk' }).x;
    if (!Buffer.from(derived, 'base64url').equals(key.publicKey)) {
        throw new SigningError('the key file is damaged');
    }
    return key;
}

function privateKeyObject(key) {
    return crypto.createPrivateKey({
        key: { kty: 'OKP', crv: 'Ed25519', d: key.seed.toString('base64url'),
               x: key.publicKey.toString('base64url') },
        format: 'jwk',
    });
}

// A trusted comment is one line.
function oneLine(text) {
    return String(text).replace(/[\r\n]+/g, ' ');
}

// The signature file (.minisig) of `data` (bytes), with its trusted comment.
function sign(data, key, trustedComment) {
    const privateKey = privateKeyObject(key);
    const digest = crypto.createHash('blake2b512').update(data).digest();
    const signature = crypto.sign(null, digest, privateKey);
    const comment = oneLine(trustedComment);
    const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(comment, 'utf8')]), privateKey);
    return `untrusted comment: signature from corvane-cli secret key ${keyIdText(key.keyId)}\n` +
           `${Buffer.concat([PREHASHED, key.keyId, signature]).toString('base64')}\n` +
           `trusted comment: ${comment}\n${global.toString('base64')}\n`;
}

// Whether `signatureText` is a good signature of `data` by `publicKey` ({ keyId, publicKey });
// the trusted comment when it is, else null.
function verify(data, signatureText, publicKey) {
    const lines = String(signatureText).split('\n');
    if (lines.length < 4 || !lines[2].startsWith('trusted comment: ')) return null;
    const head = Buffer.from(lines[1].trim(), 'base64');
    const global = Buffer.from(lines[3].trim(), 'base64');
    if (head.length !== 74 || global.length !== 64 || !head.subarray(2, 10).equals(publicKey.keyId)) return null;
    const key = crypto.createPublicKey({
        key: { kty: 'OKP', crv: 'Ed25519', x: Buffer.from(publicKey.publicKey).toString('base64url') },
        format: 'jwk',
    });
    let message = data;
    if (head.subarray(0, 2).equals(PREHASHED)) {
        message = crypto.createHash('blake2b512').update(data).digest();
    } else if (!head.subarray(0, 2).equals(SIGNATURE_ALGORITHM)) {
        return null;
    }
    const signature = head.subarray(10);
    const comment = lines[2].slice('trusted comment: '.length);
    if (!crypto.verify(null, message, key, signature)) return null;
    if (!crypto.verify(null, Buffer.concat([signature, Buffer.from(comment, 'utf8')]), key, global)) return null;
    return comment;
}

module.exports = { SigningError, blake2b, scryptParameters, keyIdText, newKey, publicKeyLine,
                   publicKeyFile, readPublicKey, secretKeyFile, readSecretKey, isProtected, sign,
                   verify };
