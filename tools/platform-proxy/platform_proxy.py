#!/usr/bin/env python3
"""Proxy test server: an HTTP proxy on loopback for trying the collector's uploads from a site
network that allows the web only through a proxy.

It forwards plain http requests (absolute URI in the request line) and tunnels https with CONNECT,
and prints one line per request on standard output (flushed at once):

    READY <port>                        listening
    FORWARD <method> <url> auth=<yes|no|bad>   a plain http request, forwarded
    TUNNEL <host:port> auth=<yes|no|bad>       a CONNECT tunnel, opened
    REFUSED <status> <what>             a request answered by the proxy itself (407, --refuse, ...)
    INTERCEPT <host:port>               a CONNECT answered with the proxy's own certificate (--intercept)

Options let it ask for Basic credentials (--user/--password: 407 without them), refuse every
request with a status (--refuse 502), or show its own certificate inside a CONNECT tunnel instead
of the platform's (--intercept), as an inspecting proxy would. Only the Python 3 standard library
and the openssl command line (for --intercept) are used.
"""

import argparse
import base64
import os
import select
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading

lock = threading.Lock()


def say(line):
    with lock:
        print(line, flush=True)


def read_head(sock):
    """The request line and headers, and what came after them."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None, None, b""
        data += chunk
        if len(data) > 1024 * 1024:
            return None, None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = []
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers.append((k.strip(), v.strip()))
    return lines[0], headers, rest


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def make_certificate(folder):
    key = os.path.join(folder, "proxy.key")
    crt = os.path.join(folder, "proxy.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return crt, key


class Handler(socketserver.BaseRequestHandler):
    def answer(self, status, reason, what, extra=b""):
        say("REFUSED %d %s" % (status, what))
        body = ("%d %s (platform proxy)\r\n" % (status, reason)).encode()
        self.request.sendall(("HTTP/1.1 %d %s\r\n" % (status, reason)).encode() + extra +
                             b"Content-Type: text/plain\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                             % len(body) + body)

    def auth(self, headers):
        args = self.server.args
        given = header(headers, "Proxy-Authorization")
        if args.user is None:
            return "yes" if given else "no"
        want = "Basic " + base64.b64encode(("%s:%s" % (args.user, args.password or "")).encode()).decode()
        if given is None:
            return "no"
        return "yes" if given == want else "bad"

    def handle(self):
        args = self.server.args
        try:
            line, headers, rest = read_head(self.request)
            if line is None:
                return
            parts = line.split(" ")
            if len(parts) != 3:
                self.answer(400, "Bad Request", line)
                return
            method, target, _ = parts
            auth = self.auth(headers)
            if args.refuse:
                self.answer(args.refuse, "Refused", "%s %s" % (method, target))
                return
            if args.user is not None and auth != "yes":
                self.answer(407, "Proxy Authentication Required", "%s %s auth=%s" % (method, target, auth),
                            b'Proxy-Authenticate: Basic realm="platform proxy"\r\n')
                return
            if method == "CONNECT":
                self.tunnel(target, auth)
            else:
                self.forward(method, target, headers, rest, auth)
        except OSError:
            pass

    def tunnel(self, target, auth):
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            self.answer(502, "Bad Gateway", "CONNECT %s" % target)
            return
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if self.server.args.intercept:
            upstream.close()
            say("INTERCEPT %s" % target)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.server.own_certificate)
            try:
                tls = context.wrap_socket(self.request, server_side=True)
                tls.recv(65536)
                tls.close()
            except (OSError, ssl.SSLError):
                pass
            return
        say("TUNNEL %s auth=%s" % (target, auth))
        relay(self.request, upstream)

    def forward(self, method, target, headers, rest, auth):
        if not target.startswith("http://"):
            self.answer(400, "Bad Request", "%s %s" % (method, target))
            return
        hostport, _, path = target[len("http://"):].partition("/")
        hostport = hostport.rpartition("@")[2]
        host, _, port = hostport.rpartition(":") if ":" in hostport else (hostport, "", "80")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            self.answer(502, "Bad Gateway", "%s %s" % (method, target))
            return
        say("FORWARD %s %s auth=%s" % (method, target, auth))
        length = int(header(headers, "Content-Length") or 0)
        body = rest
        while len(body) < length:
            chunk = self.request.recv(65536)
            if not chunk:
                break
            body += chunk
        kept = [(k, v) for k, v in headers
                if k.lower() not in ("proxy-authorization", "proxy-connection", "connection", "keep-alive")]
        head = "%s /%s HTTP/1.1\r\n" % (method, path) + "".join("%s: %s\r\n" % kv for kv in kept) + \
               "Connection: close\r\n\r\n"
        upstream.sendall(head.encode("latin-1") + body)
        while True:
            chunk = upstream.recv(65536)
            if not chunk:
                break
            self.request.sendall(chunk)
        upstream.close()


def relay(a, b):
    a.setblocking(True)
    b.setblocking(True)
    sockets = [a, b]
    try:
        while True:
            ready, _, _ = select.select(sockets, [], [], 60)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return
    finally:
        b.close()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=3128, help="port; 0 picks a free one (default 3128)")
    parser.add_argument("--user", help="ask for Basic proxy credentials with this user name")
    parser.add_argument("--password", help="the password that goes with --user")
    parser.add_argument("--refuse", type=int, default=0, metavar="STATUS",
                        help="answer every request with this status (e.g. 502, 403) and forward nothing")
    parser.add_argument("--intercept", action="store_true",
                        help="answer CONNECT with a TLS server of the proxy's own (self-signed) certificate")
    args = parser.parse_args(argv)

    server = Server((args.host, args.port), Handler)
    server.args = args
    folder = None
    if args.intercept:
        folder = tempfile.mkdtemp(prefix="platform-proxy-")
        server.own_certificate = make_certificate(folder)
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    say("READY %d" % server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        if folder:
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            os.rmdir(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
