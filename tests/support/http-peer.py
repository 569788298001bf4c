#!/usr/bin/env python3
"""A small HTTP(S) server on a loopback port for the HTTP client tests.

Prints "listening PORT" once ready, then serves until killed. Each path picks a behaviour; a
path's first segment decides, so a base URL such as http://127.0.0.1:PORT/limited stands for a
whole service that answers 429.
"""
import argparse
import gzip
import http.server
import json
import socket
import ssl
import sys
import time
import zlib


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def chunks(self, parts, trailers=()):
        for part in parts:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
        self.wfile.write(b"0\r\n")
        for name, value in trailers:
            self.wfile.write(("%s: %s\r\n" % (name, value)).encode())
        self.wfile.write(b"\r\n")

    def do_GET(self):
        if self.path.startswith("http://"):
            # Asked as a proxy: say so rather than forward anything.
            self.reply(200, b"proxied " + self.path.encode(), [("Content-Type", "text/plain")])
            return
        first = self.path.split("/")[1] if self.path.count("/") else ""
        handler = getattr(self, "serve_" + first.replace("-", "_"), None)
        if handler is None:
            self.reply(404, b"404 page not found\n", [("Content-Type", "text/plain")])
            return
        handler()

    def serve_ok(self):
        self.reply(200, b"hello\n", [("Content-Type", "text/plain; charset=utf-8"),
                                      ("X-custom-HEADER", "first"), ("x-custom-header", "second")])

    def serve_echo(self):
        # The request's header lines as received, so tests see what the client sent.
        body = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items()).encode()
        self.reply(200, body, [("Content-Type", "text/plain")])

    def serve_json(self):
        self.reply(200, json.dumps({"path": self.path}).encode(),
                   [("Content-Type", "application/json")])

    def serve_limited(self):
        self.reply(429, b"slow down\n", [("Content-Type", "text/plain")])

    def serve_redirect(self):
        self.reply(301, b"", [("Location", "/ok")])

    def serve_hop(self):
        # /hop/N redirects to /hop/N-1 until /hop/0, which answers with JSON.
        parts = self.path.split("/")
        n = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else 0
        if n > 0:
            self.reply(302, b"", [("Location", "/hop/%d/json" % (n - 1))])
        else:
            self.serve_json()

    def serve_chunked(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Trailer", "X-Checksum")
        self.end_headers()
        self.chunks([b"first ", b"second"], [("X-Checksum", "abc123")])

    def serve_gzip(self):
        self.reply(200, gzip.compress(b"unpacked text\n" * 3),
                   [("Content-Encoding", "gzip"), ("Content-Type", "text/plain")])

    def serve_bomb(self):
        # A few hundred kilobytes that unpack to 200 MiB of zeros.
        self.reply(200, bomb(), [("Content-Encoding", "gzip")])

    def serve_badgzip(self):
        self.reply(200, b"\x1f\x8b\x08\x00not really gzip", [("Content-Encoding", "gzip")])

    def serve_cookies(self):
        self.reply(200, b"", [
            ("Set-Cookie", "session=abc123; Path=/; HttpOnly; Secure; SameSite=Lax"),
            ("Set-Cookie", "theme=dark; Max-Age=3600; Domain=.example.com"),
            ("Set-Cookie", "old=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"),
            ("Set-Cookie", "bad name=x"),
        ])

    def serve_slow(self):
        # Headers at once, the body's first half, then a pause past the client's limit.
        self.send_response(200)
        self.send_header("Content-Length", "20")
        self.end_headers()
        self.wfile.write(b"0123456789")
        self.wfile.flush()
        time.sleep(8)

    def serve_hang(self):
        time.sleep(15)

    def serve_big(self):
        # 70 MiB, more than the client reads.
        size = 70 << 20
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        block = b"b" * (1 << 20)
        try:
            for _ in range(size >> 20):
                self.wfile.write(block)
        except OSError:
            pass

    def serve_sized(self):
        # /sized/KIND/N: N bytes of pattern(N), sent with a Content-Length ("length"), in chunks
        # of 64 KiB ("chunked") or gzip-encoded ("gzip").
        parts = self.path.split("/")
        kind, body = parts[2], pattern(int(parts[3]))
        if kind == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.chunks([body[i:i + (64 << 10)] for i in range(0, len(body), 64 << 10)])
        elif kind == "gzip":
            self.reply(200, gzip.compress(body, 1), [("Content-Encoding", "gzip")])
        else:
            self.reply(200, body)

    def serve_bigheader(self):
        self.send_response(200)
        self.send_header("X-Huge", "h" * (3 << 20))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def serve_manyheaders(self):
        self.send_response(200)
        for i in range(20):
            self.send_header("X-Part-%d" % i, "m" * (90 << 10))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def serve_badstatus(self):
        self.wfile.write(b"FOO BAR BAZ\r\nX: y\r\n\r\nbody")
        self.close_connection = True

    def serve_binary(self):
        self.reply(200, b"ok \xff\xfe\x80 \xe2\x82 end", [("Content-Type", "text/plain")])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up early are expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tls", choices=["1.2", "1.3"])
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()

    server = Server((args.host, 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.tls == "1.2":
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        elif args.tls == "1.3":
            context.minimum_version = ssl.TLSVersion.TLSv1_3
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    print("listening", server.server_address[1], flush=True)
    server.serve_forever()


def pattern(size):
    """The bytes 0 to 250 over and over: 251 divides no power of two, so a piece of a body
    misplaced by a buffer's or a chunk's size shows."""
    return (bytes(range(251)) * (size // 251 + 1))[:size]


_bomb = []


def bomb():
    if not _bomb:
        packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
        block = bytes(1 << 20)
        _bomb.append(b"".join(packer.compress(block) for _ in range(200)) + packer.flush())
    return _bomb[0]

if __name__ == "__main__":
    sys.exit(main())
