// The other side of net.request in tests and benchmarks: Node's own HTTP and HTTPS servers on
// loopback, independent of the client under test. Prints {"http": PORT, "https": PORT} as one
// line when both listen, and runs until it is ended.
//
//   node net_peer.mjs [--cert server.pem --key server.key]
//
// Routes (every method):
//   /echo...            the request as JSON: method, url, headers (as sent), body (up to 1 MiB),
//                       bodyLength
//   /status/CODE        that status, two Set-Cookie headers, a text body
//   /redirect?to=URL[&code=302]   a redirect to URL
//   /chain/N            a redirect to /chain/N-1; /chain/0 answers "arrived"
//   /auth               200 with the user name for basic authentication, 401 without
//   /bytes?size=N       N bytes (a repeated pattern), with Content-Length
//   /never              headers, then one byte every 50 ms until the client goes
//   /silent             nothing at all
//   /count              how many requests arrived before this one
//   /mirror             the request's body, byte for byte
//   /compressed?size=N  N bytes as /bytes, compressed with the best coding the request accepts:
//                       br, else gzip, else none
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import zlib from 'node:zlib';

const args = process.argv.slice(2);
const option = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
};

let requests = 0;
const patterns = new Map();
function bytes(size) {
    if (!patterns.has(size)) {
        const buffer = Buffer.alloc(size);
        for (let i = 0; i < size; ++i) buffer[i] = 97 + (i % 26);
        patterns.set(size, buffer);
    }
    return patterns.get(size);
}

function handle(request, response) {
    const url = new URL(request.url, 'http://peer');
    const path = url.pathname;
    if (path === '/mirror') {
        const chunks = [];
        request.on('data', (chunk) => chunks.push(chunk));
        request.on('end', () => response.end(Buffer.concat(chunks)));
        return;
    }
    if (path === '/count') {
        response.end(String(requests));
        return;
    }
    ++requests;
    if (path === '/silent') {
        return;
    }
    if (path === '/never') {
        response.writeHead(200, {'Content-Type': 'text/plain'});
        const timer = setInterval(() => response.write('x'), 50);
        response.on('close', () => clearInterval(timer));
        return;
    }
    if (path === '/bytes') {
        const size = Number(url.searchParams.get('size'));
        response.writeHead(200, {'Content-Type': 'application/octet-stream', 'Content-Length': size});
        response.end(bytes(size));
        return;
    }
    if (path === '/compressed') {
        const size = Number(url.searchParams.get('size'));
        const plain = bytes(size);
        const accepted = String(request.headers['accept-encoding'] || '');
        const coding = /\bbr\b/.test(accepted) ? 'br' : /\bgzip\b/.test(accepted) ? 'gzip' : '';
        const level = {params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 1}, level: 1};
        const body = coding === 'br' ? zlib.brotliCompressSync(plain, level)
                   : coding === 'gzip' ? zlib.gzipSync(plain, level) : plain;
        response.writeHead(200, {'Content-Type': 'text/plain', 'Content-Length': body.length,
                                 ...(coding && {'Content-Encoding': coding})});
        response.end(body);
        return;
    }
    if (path.startsWith('/status/')) {
        response.statusCode = Number(path.slice(8));
        response.setHeader('Set-Cookie', ['a=1; Path=/', 'b=2']);
        response.setHeader('Content-Type', 'text/plain; charset=utf-8');
        response.end(`status ${response.statusCode}`);
        return;
    }
    if (path === '/redirect') {
        response.writeHead(Number(url.searchParams.get('code') || 302),
                           {Location: url.searchParams.get('to')});
        response.end();
        return;
    }
    if (path.startsWith('/chain/')) {
        const left = Number(path.slice(7));
        if (left > 0) {
            response.writeHead(302, {Location: `/chain/${left - 1}`});
            response.end();
        } else {
            response.end('arrived');
        }
        return;
    }
    if (path === '/auth') {
        const given = request.headers.authorization || '';
        const [user, password] = Buffer.from(given.replace(/^Basic /, ''), 'base64')
                                     .toString().split(':');
        if (given.startsWith('Basic ') && password === 'secret') {
            response.end(`hello ${user}`);
        } else {
            response.writeHead(401, {'WWW-Authenticate': 'Basic realm="test"'});
            response.end('who are you?');
        }
        return;
    }
    // /echo and anything else: what arrived.
    const chunks = [];
    let length = 0;
    request.on('data', (chunk) => {
        length += chunk.length;
        if (length <= 1 << 20) chunks.push(chunk);
    });
    request.on('end', () => {
        const headers = {};
        for (let i = 0; i < request.rawHeaders.length; i += 2) {
            headers[request.rawHeaders[i]] = request.rawHeaders[i + 1];
        }
        response.setHeader('Content-Type', 'application/json');
        response.end(JSON.stringify({
            method: request.method,
            url: request.url,
            headers,
            body: length <= 1 << 20 ? Buffer.concat(chunks).toString() : null,
            bodyLength: length,
        }));
    });
}

const listen = (server) => new Promise((resolve) => {
    server.keepAliveTimeout = 2000;
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
});

const ports = {http: await listen(http.createServer(handle))};
if (option('--cert')) {
    ports.https = await listen(https.createServer(
        {cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key'))}, handle));
}
process.on('SIGTERM', () => process.exit(0));
process.stdout.write(JSON.stringify(ports) + '\n');
