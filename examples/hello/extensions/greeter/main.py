#!/usr/bin/env python3
"""The sample's extension: a separate program the runtime starts, which connects back to it.

It reads its connection details from standard input, connects to the runtime's WebSocket as
an extension, and answers every "greet" event that a page sends it (extensions.dispatch) with
a "greeting" event to the pages (app.broadcast). Python's standard library only, so the
WebSocket client is the few lines below.
"""
import base64
import json
import os
import socket
import struct
import sys


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the runtime closed the connection")
        data += chunk
    return data


def connect(port, resource, connect_token):
    sock = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(
        (
            f"GET {resource} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
            # The token as a subprotocol rather than in the address, which logs keep.
            f"Sec-WebSocket-Protocol: corvane, corvane.token.{connect_token}\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n"
        ).encode()
    )
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        head += read_exactly(sock, 1)
    if not head.startswith(b"HTTP/1.1 101"):
        raise ConnectionError("the runtime refused the extension: " + head.decode(errors="replace"))
    return sock


def send(sock, text, opcode=0x1):
    payload = text.encode() if isinstance(text, str) else text
    length = len(payload)
    if length < 126:
        header = struct.pack("!BB", 0x80 | opcode, 0x80 | length)
    elif length < 1 << 16:
        header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, length)
    else:
        header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, length)
    mask = os.urandom(4)
    masked = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
    sock.sendall(header + mask + masked)


def messages(sock):
    """Yields each text message the runtime sends until it closes the connection."""
    message = b""
    while True:
        first, second = read_exactly(sock, 2)
        opcode, length = first & 0x0F, second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", read_exactly(sock, 2))
        elif length == 127:
            (length,) = struct.unpack("!Q", read_exactly(sock, 8))
        payload = read_exactly(sock, length)
        if opcode == 0x8:
            return
        if opcode == 0x9:
            send(sock, payload, 0xA)
            continue
        if opcode in (0x0, 0x1, 0x2):
            message += payload
            if first & 0x80:
                yield message.decode(errors="replace")
                message = b""


def main():
    details = json.loads(sys.stdin.read())
    extension_id = details["cvExtensionId"]
    sock = connect(
        int(details["cvPort"]),
        f"/?extensionId={extension_id}",
        details["cvConnectToken"],
    )
    print(f"{extension_id}: connected", flush=True)
    calls = 0
    for text in messages(sock):
        event = json.loads(text)
        if event.get("event") != "greet":
            continue
        data = event.get("data") or {}
        name = data.get("name") if isinstance(data, dict) else None
        calls += 1
        send(
            sock,
            json.dumps(
                {
                    "id": f"greet-{calls}",
                    "method": "app.broadcast",
                    "accessToken": details["cvToken"],
                    "data": {
                        "event": "greeting",
                        "data": {
                            "text": f"Hello, {name or 'page'}! (answer {calls} from {extension_id})",
                            "count": calls,
                        },
                    },
                }
            ),
        )


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, ConnectionError):
        # The runtime asks extensions to stop with SIGINT, or simply goes away.
        pass
