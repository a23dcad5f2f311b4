#!/usr/bin/env python3
"""A misbehaving HTTP file server and a forwarding proxy on 127.0.0.1 for the
media tests.  Standard library only.

    media_server.py ROOT LOG

Prints "PORT <server> <proxy>" on its first line, then serves the files
under ROOT.  Every request is appended to LOG as one JSON line.  Switches
come in the query string of each request:

    norange=1      ignore Range (always 200 with the whole file)
    nohead=1       HEAD answers 405
    nolength=1     no Content-Length (the body ends when the connection closes)
    nolength=get   ... on GET only (HEAD still tells the size)
    redirect=PATH  302 to PATH (same server)
    auth=TOKEN     Basic credentials required, TOKEN being base64 of
                   "user:password" (401 otherwise)
    trickle=MS     send the body in 1 KiB pieces, MS milliseconds apart
    drop=N         close the connection after N body bytes ...
    dropcount=K    ... for the first K GETs of this path only (default: all)
    stall=1        send the headers, then nothing until the client goes

The proxy port forwards absolute-URI requests to the server and requires
Proxy-Authorization Basic "proxyuser:proxypass".
"""
import base64
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
LOG = sys.argv[2]
LOCK = threading.Lock()
GET_COUNTS = {}


def log(entry):
    with LOCK:
        with open(LOG, "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _parse(self):
        u = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(u.query))
        return urllib.parse.unquote(u.path), q

    def _record(self, path, q):
        log({
            "method": self.command,
            "path": path,
            "query": q,
            "version": self.request_version,
            "range": self.headers.get("Range", ""),
            "auth": self.headers.get("Authorization", ""),
            "agent": self.headers.get("User-Agent", ""),
            "accept": self.headers.get("Accept", ""),
            "proxied": self.headers.get("X-Forwarded-By", "") == "proxy",
        })

    def do_HEAD(self):
        self._serve(head=True)

    def do_GET(self):
        self._serve(head=False)

    def _serve(self, head):
        path, q = self._parse()
        self._record(path, q)
        if "auth" in q:
            want = "Basic " + q["auth"]
            if self.headers.get("Authorization", "") != want:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="media"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        if "redirect" in q:
            self.send_response(302)
            self.send_header("Location", q["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if head and q.get("nohead"):
            self.send_response(405)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        full = os.path.join(ROOT, path.lstrip("/"))
        if not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(full)
        start = 0
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and not q.get("norange"):
            start = int(rng[6:].split("-")[0] or 0)
        if start > 0 and start < size:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            start = 0
            self.send_response(200)
        if not q.get("nolength") or (q["nolength"] == "get" and head):
            self.send_header("Content-Length", str(size - start))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        if head:
            return
        drop = None
        if "drop" in q:
            with LOCK:
                n = GET_COUNTS.get(path, 0)
                GET_COUNTS[path] = n + 1
            if "dropcount" not in q or n < int(q["dropcount"]):
                drop = int(q["drop"])
        if q.get("stall"):
            try:
                while self.connection.recv(1):
                    pass
            except OSError:
                pass
            return
        trickle = int(q.get("trickle", "0"))
        sent = 0
        with open(full, "rb") as f:
            f.seek(start)
            while True:
                piece = 1024 if trickle else 1 << 20
                if drop is not None:
                    piece = min(piece, drop - sent)
                    if piece <= 0:
                        break
                data = f.read(piece)
                if not data:
                    break
                try:
                    self.wfile.write(data)
                    self.wfile.flush()
                except OSError:
                    return
                sent += len(data)
                if trickle:
                    time.sleep(trickle / 1000.0)
        if drop is not None:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Proxy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self._forward()

    def do_GET(self):
        self._forward()

    def _forward(self):
        want = "Basic " + base64.b64encode(b"proxyuser:proxypass").decode()
        log({"method": self.command, "path": self.path, "proxy": True,
             "proxyauth": self.headers.get("Proxy-Authorization", "")})
        if self.headers.get("Proxy-Authorization", "") != want:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="proxy"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        u = urllib.parse.urlsplit(self.path)
        if u.hostname != "127.0.0.1":
            self.send_response(403)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        target = (u.path or "/") + ("?" + u.query if u.query else "")
        with socket.create_connection(("127.0.0.1", u.port or 80)) as s:
            lines = ["%s %s HTTP/1.0" % (self.command, target)]
            for k, v in self.headers.items():
                if k.lower() in ("proxy-authorization", "proxy-connection", "connection"):
                    continue
                lines.append("%s: %s" % (k, v))
            lines.append("X-Forwarded-By: proxy")
            s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
            while True:
                data = s.recv(1 << 16)
                if not data:
                    break
                self.wfile.write(data)
        self.close_connection = True


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    proxy = ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
    server.daemon_threads = True
    proxy.daemon_threads = True
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    print("PORT %d %d" % (server.server_address[1], proxy.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
