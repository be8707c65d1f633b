#!/usr/bin/env python3
"""A small SMTP server on 127.0.0.1 for the tests: EHLO, STARTTLS (with
--cert/--key), implicit TLS (--tls), AUTH PLAIN and LOGIN, MAIL, RCPT, DATA
with the dot-stuffing undone. Every mail taken is written to --out as
NNNN.eml (written whole, then renamed); the envelope goes to NNNN.env.
--refuse answers every MAIL FROM with 554. Prints "port N" once listening."""
import argparse
import base64
import os
import socket
import socketserver
import ssl
import sys
import threading

args = None
counter = 0
counter_lock = threading.Lock()


def store(envelope, data):
    global counter
    with counter_lock:
        counter += 1
        n = counter
    base = os.path.join(args.out, "%04d" % n)
    with open(base + ".env.tmp", "w") as f:
        f.write(envelope)
    os.rename(base + ".env.tmp", base + ".env")
    with open(base + ".eml.tmp", "wb") as f:
        f.write(data)
    os.rename(base + ".eml.tmp", base + ".eml")


class Session(socketserver.StreamRequestHandler):
    def setup(self):
        self.tls = False
        if args.tls:
            self.request = self.context().wrap_socket(self.request, server_side=True)
            self.tls = True
        super().setup()

    def context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        return ctx

    def send(self, line):
        self.wfile.write((line + "\r\n").encode())
        self.wfile.flush()

    def readline(self):
        line = self.rfile.readline(65536)
        if not line:
            raise EOFError
        return line.decode("utf-8", "replace").rstrip("\r\n")

    def handle(self):
        try:
            self.send("220 sink ESMTP")
            self.session()
        except (EOFError, ConnectionError, ssl.SSLError, OSError):
            pass

    def session(self):
        sender, rcpts, user = None, [], None
        while True:
            line = self.readline()
            verb = line.split(" ", 1)[0].upper()
            if verb in ("EHLO", "HELO"):
                caps = ["250-sink"]
                if args.cert and not self.tls:
                    caps.append("250-STARTTLS")
                if args.user:
                    caps.append("250-AUTH PLAIN LOGIN")
                caps.append("250 8BITMIME")
                for c in caps:
                    self.send(c)
            elif verb == "STARTTLS" and args.cert and not self.tls:
                self.send("220 go ahead")
                self.request = self.context().wrap_socket(self.request, server_side=True)
                self.rfile = self.request.makefile("rb")
                self.wfile = self.request.makefile("wb")
                self.tls = True
            elif verb == "AUTH":
                parts = line.split(" ")
                mech = parts[1].upper() if len(parts) > 1 else ""
                if mech == "PLAIN":
                    blob = parts[2] if len(parts) > 2 else None
                    if blob is None:
                        self.send("334 ")
                        blob = self.readline()
                    fields = base64.b64decode(blob).split(b"\0")
                    u, p = fields[1].decode(), fields[2].decode()
                elif mech == "LOGIN":
                    if len(parts) > 2:
                        u = base64.b64decode(parts[2]).decode()
                    else:
                        self.send("334 VXNlcm5hbWU6")
                        u = base64.b64decode(self.readline()).decode()
                    self.send("334 UGFzc3dvcmQ6")
                    p = base64.b64decode(self.readline()).decode()
                else:
                    self.send("504 unknown mechanism")
                    continue
                if u == args.user and p == args.password:
                    user = u
                    self.send("235 ok")
                else:
                    self.send("535 bad credentials")
            elif verb == "MAIL":
                if args.refuse:
                    self.send("554 refused by the sink")
                    continue
                if args.user and not user:
                    self.send("530 authentication required")
                    continue
                sender, rcpts = line[10:].strip(), []
                self.send("250 ok")
            elif verb == "RCPT":
                rcpts.append(line[8:].strip())
                self.send("250 ok")
            elif verb == "DATA":
                self.send("354 end with .")
                data = bytearray()
                while True:
                    raw = self.rfile.readline(65536)
                    if not raw:
                        raise EOFError
                    if raw in (b".\r\n", b".\n"):
                        break
                    if raw.startswith(b".."):
                        raw = raw[1:]
                    data += raw
                store("from %s\nto %s\ntls %s\nuser %s\n" % (sender, ",".join(rcpts), self.tls, user), bytes(data))
                self.send("250 queued")
            elif verb == "RSET":
                sender, rcpts = None, []
                self.send("250 ok")
            elif verb == "NOOP":
                self.send("250 ok")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("502 not here")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--tls", action="store_true")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--refuse", action="store_true")
    args = p.parse_args()
    server = Server(("127.0.0.1", args.port), Session)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
