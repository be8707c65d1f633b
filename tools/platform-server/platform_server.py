#!/usr/bin/env python3
"""Platform test server: a stand-in for the cloud platform's upload endpoint.

It takes the collector's multipart/form-data post (over http, or https with a
self-signed certificate made at start-up with the openssl command line), saves
every received file into a folder, logs the request, and answers with the
tagged reply the collector reads:

    <ErrorMessage></ErrorMessage><FileSuccess>True</FileSuccess>
    <Name>file name</Name><RowsProcessed>lines</RowsProcessed><Size>bytes</Size>

The multipart body is parsed with Python's own email parser, independently of
the collector's code. Only the Python 3 standard library is used.

Lines printed on standard output (flushed at once):
    CA <path>        the certificate to trust (https only), before READY
    READY <port>     the server is listening
    CLIENT <cert> <key>  with --require-client-cert: a certificate the server takes, before READY
    POST <n> <status> <path> <file name> <bytes>   for each post, as it is answered

Each post is also appended as one JSON object per line to the request log
(--log, default <save-dir>/requests.jsonl): sequence number, path, headers,
parts (name, filename, size, sha256, saved path, content headers), the status
answered and the reply sent.
"""

import argparse
import email.parser
import email.policy
import hashlib
import http.server
import json
import os
import shutil
import signal
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time


def make_certificate(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost, made with openssl."""
    ca_key = os.path.join(folder, "ca.key")
    ca_crt = os.path.join(folder, "ca.crt")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    crt = os.path.join(folder, "server.crt")
    ext = os.path.join(folder, "server.ext")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.PIPE, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
                    "-out", ca_crt, "-days", "2", "-subj", "/CN=Platform Test Server CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=127.0.0.1"], **quiet)
    with open(ext, "w", encoding="ascii") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext], **quiet)
    return ca_crt, crt, key


def make_client_certificate(folder, password):
    """A client certificate and its key, signed by the CA of make_certificate (run first). The key is
    encrypted with the password when one is given."""
    ca_key = os.path.join(folder, "ca.key")
    ca_crt = os.path.join(folder, "ca.crt")
    key = os.path.join(folder, "client.key")
    csr = os.path.join(folder, "client.csr")
    crt = os.path.join(folder, "client.crt")
    ext = os.path.join(folder, "client.ext")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.PIPE, "check": True}
    protect = ["-passout", "pass:" + password] if password else ["-nodes"]
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-keyout", key, "-out", csr,
                    "-subj", "/CN=Collector Test Client"] + protect, **quiet)
    with open(ext, "w", encoding="ascii") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=clientAuth\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext], **quiet)
    return crt, key


def parse_multipart(content_type, body):
    """The parts of a multipart/form-data body, by the standard email parser."""
    head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\nMIME-Version: 1.0\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    if not message.is_multipart():
        raise ValueError("the body is not multipart")
    parts = []
    for part in message.iter_parts():
        disposition = part.get("Content-Disposition", "")
        payload = part.get_payload(decode=True)
        if payload is None:
            payload = b""
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "disposition": str(disposition),
            "content_type": part.get("Content-Type"),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "data": payload,
        })
    return parts


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.seq = 0
        self.failed = 0
        self.moded = 0


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "PlatformTestServer/1.0"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # noqa: N802 - name given by the base class
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def do_GET(self):  # noqa: N802
        self.answer(200, b"Platform test server: POST a multipart file as field File1.\r\n")

    def do_POST(self):  # noqa: N802
        state = self.server.state
        args = state.args
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        headers = [[k, v] for k, v in self.headers.items()]
        sys.stderr.write("headers of POST %s:\n%s" % (self.path, "".join("  %s: %s\n" % (k, v) for k, v in headers)))

        with state.lock:
            state.seq += 1
            seq = state.seq
            fail = state.failed < args.fail_first
            if fail:
                state.failed += 1
            mode = "normal"
            if not fail and (args.mode_count == 0 or state.moded < args.mode_count):
                mode = args.mode
                if mode != "normal":
                    state.moded += 1

        if args.delay > 0:
            time.sleep(args.delay)

        entry = {"seq": seq, "path": self.path, "headers": headers, "parts": [], "time": time.time()}
        peer = self.connection.getpeercert() if hasattr(self.connection, "getpeercert") else None
        if peer:
            entry["client_certificate"] = dict(x[0] for x in peer.get("subject", ())).get("commonName", "")
        try:
            parts = parse_multipart(self.headers.get("Content-Type", ""), body)
        except Exception as exc:  # a malformed body is answered, never fatal
            parts = None
            entry["parse_error"] = str(exc)
        if fail:
            status = args.fail_status
            reply = b"<ErrorMessage>forced failure</ErrorMessage>"
        elif parts is None:
            status = 400
            reply = b"<ErrorMessage>malformed multipart body</ErrorMessage>"
        else:
            status = 200
        name, size, rows = "", 0, 0
        for part in parts or []:
            saved = None
            if part["filename"]:
                if status == 200:
                    saved = self.save(part["filename"], part["data"])
                name, size, rows = part["filename"], len(part["data"]), part["data"].count(b"\r\n")
            entry["parts"].append({
                "name": part["name"], "filename": part["filename"], "size": len(part["data"]),
                "sha256": hashlib.sha256(part["data"]).hexdigest(), "saved": saved,
                "content_type": part["content_type"], "transfer_encoding": part["transfer_encoding"],
                "disposition": part["disposition"]})
        if status == 200:
            reply = ("<ErrorMessage></ErrorMessage><FileSuccess>True</FileSuccess><Name>%s</Name>"
                     "<RowsProcessed>%d</RowsProcessed><Size>%d</Size>"
                     % (name, rows + args.rows_offset, size)).encode("utf-8")
            if mode == "untagged":
                reply = b"<html><body><h1>Welcome</h1>Please log in to use this network.</body></html>"
            elif mode == "reject":
                reply = ("<ErrorMessage>%s</ErrorMessage><FileSuccess>False</FileSuccess><Name>%s</Name>"
                         "<RowsProcessed></RowsProcessed><Size>%d</Size>"
                         % (args.reject_message, name, size)).encode("utf-8")
            if args.reply is not None and mode == "normal":
                reply = args.reply.encode("utf-8")
        entry["status"] = status
        entry["mode"] = mode
        entry["reply"] = reply.decode("utf-8", "replace")
        streamed = status == 200 and mode in ("trickle", "huge")
        if not streamed:
            # Logged before the answer goes out, so that whoever has the
            # answer finds the post in the log.
            self.log_post(entry, seq, status)
        try:
            if mode == "trickle" and status == 200:
                self.trickle(reply)
            elif mode == "huge" and status == 200:
                entry["reply"] = "(%d bytes of filler)" % args.huge_bytes
                entry["bytes_sent"] = self.huge()
            else:
                self.answer(status, reply)
            entry["answered"] = True
        except OSError as exc:
            entry["answered"] = False
            entry["answer_error"] = str(exc)
            entry.setdefault("bytes_sent", getattr(self, "sent", 0))
        if streamed:
            self.log_post(entry, seq, status)

    def log_post(self, entry, seq, status):
        state = self.server.state
        with state.lock:
            with open(state.args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
            print("POST %d %d %s %s %d" % (seq, status, self.path,
                                           entry["parts"][0]["filename"] if entry["parts"] else "-",
                                           entry["parts"][0]["size"] if entry["parts"] else 0), flush=True)

    def save(self, filename, data):
        base = os.path.basename(filename.replace("\\", "/")) or "upload.bin"
        target = os.path.join(self.server.state.args.save_dir, base)
        n = 1
        with self.server.state.lock:
            while os.path.exists(target):
                target = os.path.join(self.server.state.args.save_dir, "%s.%d" % (base, n))
                n += 1
            with open(target, "wb") as f:
                f.write(data)
        return target

    def trickle(self, body):
        """The reply one byte at a time, --trickle-interval seconds apart."""
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        for i in range(len(body)):
            time.sleep(self.server.state.args.trickle_interval)
            self.wfile.write(body[i:i + 1])
            self.wfile.flush()
        self.close_connection = True

    def huge(self):
        """--huge-bytes of filler without a length (the end of the connection ends it)."""
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        chunk = b"<Size>0</Size>" + b"x" * (65536 - 14)
        self.sent = 0
        total = self.server.state.args.huge_bytes
        while self.sent < total:
            piece = chunk[:min(len(chunk), total - self.sent)]
            self.wfile.write(piece)
            self.sent += len(piece)
        self.wfile.flush()
        return self.sent

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # HTTPServer looks up the host's full DNS name here, which can take
        # seconds on a machine without DNS; the name is never used.
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port


def main(argv=None):
    parser = argparse.ArgumentParser(
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Platform test server: takes the collector's multipart upload, saves each file and "
                    "answers the tagged reply. Prints 'READY <port>' once it listens.",
        epilog="""output lines (standard output):
  SAVE <folder>      the folder of received files, when --save-dir is not given
  CA <path>          the CA certificate to trust (with --tls)
  READY <port>       listening
  POST <n> <status> <path> <file name> <bytes>   one per answered post
The headers of every post are written to standard error; every post is also
logged as one JSON object per line in the request log.

example: point the collector's "Test Server" choice at it
  platform_server.py --port 8080 --save-dir /tmp/received
  tevrin.ini in the application folder:
    [Cloud]
    TestServerUrl=http://127.0.0.1:8080/post.php
with https:
  platform_server.py --port 8443 --tls --cert-dir /tmp/platform-tls
    [Cloud]
    CaFile=/tmp/platform-tls/ca.crt
  and a Http Post Path of https://127.0.0.1:8443/post.php in Platform Setup.""")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8080, help="port to listen on; 0 picks a free one (default 8080)")
    parser.add_argument("--tls", action="store_true",
                        help="serve https with a CA and certificate made now by openssl; prints 'CA <path>'")
    parser.add_argument("--require-client-cert", action="store_true",
                        help="with --tls: take only clients that present a certificate of the server's CA; "
                             "makes one and prints 'CLIENT <cert> <key>'")
    parser.add_argument("--client-key-password", default="",
                        help="encrypt the key of --require-client-cert with this password (default: none)")
    parser.add_argument("--cert-dir", help="folder for the certificate files (default: a new temporary folder)")
    parser.add_argument("--save-dir", help="folder for received files (default: a new temporary folder)")
    parser.add_argument("--log", help="request log, one JSON object per line (default <save-dir>/requests.jsonl)")
    parser.add_argument("--fail-first", type=int, default=0, metavar="N",
                        help="answer the first N posts with an error status (default 0)")
    parser.add_argument("--fail-status", type=int, default=500, help="status of a forced failure (default 500)")
    parser.add_argument("--delay", type=float, default=0.0, metavar="SECONDS",
                        help="wait this long before answering each post (default 0)")
    parser.add_argument("--mode", default="normal",
                        choices=["normal", "untagged", "reject", "trickle", "huge"],
                        help="how to answer a post: normal (the tagged reply), untagged (a 200 page without any "
                             "of the tags), reject (FileSuccess False with --reject-message), trickle (the "
                             "reply one byte every --trickle-interval seconds), huge (--huge-bytes of filler "
                             "without a length); default normal")
    parser.add_argument("--mode-count", type=int, default=0, metavar="N",
                        help="answer only the first N posts (after --fail-first) by --mode, the rest normally "
                             "(default 0: all)")
    parser.add_argument("--reject-message", default="File format not recognised",
                        help="ErrorMessage of a rejected post")
    parser.add_argument("--reply", default=None, metavar="TEXT",
                        help="answer a normal post with exactly this text instead of the tagged reply "
                             "(default: the tagged reply)")
    parser.add_argument("--rows-offset", type=int, default=0, metavar="N",
                        help="add N to the RowsProcessed of a normal reply (default 0)")
    parser.add_argument("--trickle-interval", type=float, default=1.0, metavar="SECONDS",
                        help="seconds between the bytes of a trickled reply (default 1)")
    parser.add_argument("--huge-bytes", type=int, default=300 * 1024 * 1024, metavar="N",
                        help="length of a huge reply (default 300 MiB)")
    args = parser.parse_args(argv)

    cleanup = []
    if not args.save_dir:
        args.save_dir = tempfile.mkdtemp(prefix="platform-server-")
        print("SAVE %s" % args.save_dir, flush=True)
    os.makedirs(args.save_dir, exist_ok=True)
    if not args.log:
        args.log = os.path.join(args.save_dir, "requests.jsonl")

    server = Server((args.host, args.port), Handler)
    server.state = State(args)
    if args.tls:
        folder = args.cert_dir
        if not folder:
            folder = tempfile.mkdtemp(prefix="platform-server-tls-")
            cleanup.append(folder)
        os.makedirs(folder, exist_ok=True)
        try:
            ca, crt, key = make_certificate(folder)
        except (OSError, subprocess.CalledProcessError) as exc:
            detail = getattr(exc, "stderr", b"") or b""
            sys.stderr.write("cannot make the certificate with openssl: %s %s\n" % (exc, detail.decode(errors="replace")))
            return 1
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(crt, key)
        if args.require_client_cert:
            try:
                client_crt, client_key = make_client_certificate(folder, args.client_key_password)
            except (OSError, subprocess.CalledProcessError) as exc:
                sys.stderr.write("cannot make the client certificate with openssl: %s\n" % exc)
                return 1
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(ca)
            print("CLIENT %s %s" % (client_crt, client_key), flush=True)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        print("CA %s" % ca, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        for folder in cleanup:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
