#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the tests: every POST is answered
200 and its body written to --out as NNNN.json with the time it arrived
(seconds since 1970) on the first line. Prints "port N" once listening."""
import argparse
import http.server
import os
import threading
import time

args = None
counter = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global counter
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            counter += 1
            n = counter
        path = os.path.join(args.out, "%04d.json" % n)
        with open(path + ".tmp", "wb") as f:
            f.write(b"%.3f\n" % time.time())
            f.write(body)
        os.rename(path + ".tmp", path)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *a):
        pass


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
