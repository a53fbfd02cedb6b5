#!/usr/bin/python3
"""A stand-in for the download host: serves a folder over HTTPS and HTTP.

The folder is laid out as on the real host, e.g.

    <root>/pub/veltoplayer/update/current/sau/11/xml/version.xml
    <root>/pub/veltoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z

and GET /pub/... answers with that file. Files are never listed, and no path
can reach outside the root.

Faults are switched per file, by a sidecar "<file>.fault.json" that is read
again on every request, so that a test can change the answer between two
requests:

    {"status": 404}                          another status; the file is still the body
    {"chunked": true, "chunk_size": 3}       chunked transfer, in chunks of that size
    {"close_after": 10}                      send 10 body bytes, then drop the connection
                                             although Content-Length promised more
    {"delay_after": 10, "delay_seconds": 5}  stall for 5 s after 10 body bytes
    {"empty": true}                          an empty body
    {"redirect": "/other/path"}              302 to that path on the same host

Switches combine. A sidecar that cannot be read as such a switch makes the
server answer 500, so that a typing error in a test shows instead of
silently serving the plain file.

<root>/.tls.json, read at every TLS handshake, chooses the certificate:
{"certificate": "untrusted"} presents one from a CA that nobody trusts,
{"certificate": "trusted"} (or no file) the usual one.

The server answers every request with "Connection: close": each request is
a new connection and a new handshake, so a switch changed between two
requests always applies to the second.

Only the Python standard library is used. See README.md for manual use.
"""

import argparse
import errno
import http.server
import json
import logging
import mimetypes
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

FAULT_SUFFIX = ".fault.json"
TLS_SWITCH = ".tls.json"

NOT_FOUND_BODY = (b"<html><head><title>404 Not Found</title></head>"
                  b"<body><h1>Not Found</h1>"
                  b"<p>The requested URL was not found on this server.</p>"
                  b"</body></html>\n")

log = logging.getLogger("update_server")


class BadFault(Exception):
    """A sidecar that is not a valid fault switch."""


class RefusedPath(Exception):
    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status


class ListenError(Exception):
    def __init__(self, message, errno):
        super().__init__(message)
        self.errno = errno


class DropConnection(Exception):
    """Raised to end a response by closing the connection mid-body."""


def _whole(low, high=None):
    return lambda v: type(v) is int and v >= low and (high is None or v <= high)


# What an "endless" body sends at most: far more than any client should read.
ENDLESS_LIMIT = 256 << 20

FAULT_RULES = {
    "status": (_whole(100, 599), "a status from 100 to 599"),
    "chunked": (lambda v: type(v) is bool, "true or false"),
    "chunk_size": (_whole(1), "a whole number >= 1"),
    "close_after": (_whole(0), "a whole number >= 0"),
    "delay_after": (_whole(0), "a whole number >= 0"),
    "delay_seconds": (lambda v: type(v) in (int, float) and v >= 0, "a number >= 0"),
    "empty": (lambda v: type(v) is bool, "true or false"),
    "endless": (lambda v: type(v) is bool, "true or false"),
    "redirect": (lambda v: type(v) is str and v.startswith("/") and "\r" not in v
                 and "\n" not in v, "a path starting with /"),
}


def read_fault(path):
    """The fault switch of a served file: {} when it has none."""
    try:
        with open(path + FAULT_SUFFIX, "rb") as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    try:
        fault = json.loads(text)
    except ValueError as e:
        raise BadFault(f"not JSON: {e}") from None
    if not isinstance(fault, dict):
        raise BadFault("not a JSON object")
    for key, value in fault.items():
        if key not in FAULT_RULES:
            raise BadFault(f"unknown switch {key!r}")
        valid, expected = FAULT_RULES[key]
        if not valid(value):
            raise BadFault(f"{key} must be {expected}")
    if "delay_after" in fault and "delay_seconds" not in fault:
        raise BadFault("delay_after needs delay_seconds")
    return fault


def resolve(root, target):
    """The file under `root` that a request target names.

    Raises RefusedPath for a target that is malformed or reaches outside the
    root; returns None for a name the server never serves (a folder, a
    control file) or one that does not exist.
    """
    path = urllib.parse.urlsplit(target).path
    if not path.startswith("/"):
        raise RefusedPath(400, "the path does not start with /")
    path = urllib.parse.unquote(path, errors="strict")
    if "\\" in path or "\0" in path:
        raise RefusedPath(400, "backslash or NUL in the path")
    segments = [s for s in path.split("/") if s not in ("", ".")]
    if ".." in segments:
        raise RefusedPath(400, "'..' in the path")
    if not segments or any(s.startswith(".") for s in segments) or segments[-1].endswith(
            FAULT_SUFFIX):
        return None
    real_root = os.path.realpath(root)
    full = os.path.realpath(os.path.join(real_root, *segments))
    if not full.startswith(real_root + os.sep):
        raise RefusedPath(403, "the path leads outside the served folder")
    return full if os.path.isfile(full) else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VeltoTestServer/1.0"

    def version_string(self):
        return self.server_version

    def setup(self):
        super().setup()
        self.answered = False
        self.tls = self.tls_note() if self.server.scheme == "https" else None

    def finish(self):
        super().finish()
        if not self.answered:
            # WinHTTP checks the server's certificate after the handshake and
            # refuses one it does not trust by closing without a request.
            log.info("%s %s: closed without a request%s", self.client_address[0],
                     self.server.scheme, f" tls={self.tls}" if self.tls else "")

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def answer(self, send_body):
        self.close_connection = True
        try:
            path = resolve(self.server.root, self.path)
        except (RefusedPath, UnicodeDecodeError) as e:
            status = getattr(e, "status", 400)
            self.send_plain(status, f"refused: {e}\n".encode(), send_body, note=str(e))
            return
        if path is None:
            self.send_plain(404, NOT_FOUND_BODY, send_body, content_type="text/html")
            return
        try:
            fault = read_fault(path)
        except BadFault as e:
            log.error("bad fault switch for %s: %s", self.path, e)
            self.send_plain(500, f"bad fault switch: {e}\n".encode(), send_body, note=str(e))
            return
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError as e:
            self.send_plain(500, b"cannot read the file\n", send_body, note=str(e))
            return
        if "redirect" in fault:
            self.send_redirect(fault, send_body)
            return
        if fault.get("empty"):
            body = b""
        content_type = mimetypes.guess_type(path)[0] or "application/octet-stream"
        self.send_file(fault, body, content_type, send_body)

    def send_plain(self, status, body, send_body, content_type="text/plain", note=""):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if send_body:
            self.wfile.write(body)
        self.record(status, len(body) if send_body else 0, {}, note)

    def send_redirect(self, fault, send_body):
        body = b"moved\n"
        self.send_response(302)
        self.send_header("Location", fault["redirect"])
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if send_body:
            self.wfile.write(body)
        self.record(302, len(body) if send_body else 0, fault, "")

    def send_file(self, fault, body, content_type, send_body):
        status = fault.get("status", 200)
        endless = fault.get("endless", False)
        chunked = fault.get("chunked", False) or endless
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        note = ""
        if send_body:
            writer = BodyWriter(self, fault)
            try:
                if chunked:
                    size = fault.get("chunk_size", 4096)
                    for start in range(0, len(body), size):
                        writer.chunk(body[start:start + size])
                    # The file again and again, for as long as the client
                    # reads (up to ENDLESS_LIMIT, so that the server stops
                    # on its own).
                    while endless and writer.sent < ENDLESS_LIMIT:
                        writer.chunk(body or b" ")
                    writer.last_chunk()
                else:
                    writer.payload(body)
            except DropConnection:
                note = "connection dropped"
                self.drop()
            except OSError as e:
                note = f"client went away: {e}"
            sent = writer.sent
        self.record(status, sent, fault, note)

    def drop(self):
        # A shutdown without TLS's close_notify, as when a peer or a proxy
        # goes down mid-transfer.
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def record(self, status, sent, fault, note):
        self.answered = True
        log.info('%s %s "%s" %d body=%d%s%s%s', self.client_address[0], self.server.scheme,
                 self.requestline, status, sent, f" fault={json.dumps(fault)}" if fault else "",
                 f" tls={self.tls}" if self.tls else "", f" ({note})" if note else "")

    def tls_note(self):
        conn = self.connection
        name = getattr(conn, "server_hostname_seen", None)
        which = "untrusted" if conn.context is self.server.untrusted_context else "trusted"
        return f"{conn.version()},sni={name},cert={which},reused={conn.session_reused}"

    def log_request(self, code="-", size="-"):
        pass  # record() writes one line per request with more detail

    def log_error(self, format, *args):
        self.answered = True
        log.warning("%s %s: %s", self.client_address[0], self.server.scheme, format % args)


class BodyWriter:
    """Writes a response body, applying the stall and drop switches."""

    def __init__(self, handler, fault):
        self.handler = handler
        self.sent = 0
        self.close_after = fault.get("close_after")
        self.delay_after = fault.get("delay_after", 0 if "delay_seconds" in fault else None)
        self.delay_seconds = fault.get("delay_seconds", 0)

    def raw(self, data):
        self.handler.wfile.write(data)

    def payload(self, data):
        self.at_mark()
        while data:
            # Write up to the next switch that has not fired yet, then let it fire.
            limit = len(data)
            for mark in (self.delay_after, self.close_after):
                if mark is not None and mark > self.sent:
                    limit = min(limit, mark - self.sent)
            self.raw(data[:limit])
            self.sent += limit
            data = data[limit:]
            self.at_mark()

    def at_mark(self):
        if self.delay_after is not None and self.sent == self.delay_after:
            self.delay_after = None
            self.handler.wfile.flush()
            time.sleep(self.delay_seconds)
        if self.close_after is not None and self.sent >= self.close_after:
            raise DropConnection()

    def chunk(self, data):
        self.raw(b"%x\r\n" % len(data))
        self.payload(data)
        self.raw(b"\r\n")

    def last_chunk(self):
        self.at_mark()
        self.raw(b"0\r\n\r\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 32

    def __init__(self, address, root, timeout, scheme, contexts=None):
        self.root = root
        self.connection_timeout = timeout
        self.scheme = scheme
        self.context, self.untrusted_context = contexts or (None, None)
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer.server_bind looks the name of the address up, which can
        # take seconds on a machine without DNS; it is not needed.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # Runs on the connection's own thread, so a client that never
        # completes its handshake holds up nobody else.
        request.settimeout(self.connection_timeout)
        if self.context is None:
            return super().finish_request(request, client_address)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLEOFError, ssl.SSLZeroReturnError):
            log.info("%s https: closed before the TLS handshake", client_address[0])
            return
        except (ssl.SSLError, OSError) as e:
            log.warning("%s https: handshake failed: %s", client_address[0], e)
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        log.exception("%s %s: error while answering", client_address[0], self.scheme)


def make_tls_contexts(pki, root):
    def context(name):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(pki, name + ".pem"), os.path.join(pki, name + ".key"))
        # No session resumption: every connection must present the certificate
        # that the switch chooses at that moment.
        ctx.options |= ssl.OP_NO_TICKET
        ctx.num_tickets = 0
        return ctx

    trusted = context("server")
    untrusted = context("untrusted-server")

    def choose_certificate(conn, server_name, initial):
        conn.server_hostname_seen = server_name
        try:
            with open(os.path.join(root, TLS_SWITCH), "rb") as f:
                choice = json.loads(f.read()).get("certificate", "trusted")
        except FileNotFoundError:
            choice = "trusted"
        except (ValueError, AttributeError) as e:
            log.error("bad %s: %s", TLS_SWITCH, e)
            return ssl.ALERT_DESCRIPTION_INTERNAL_ERROR
        if choice == "untrusted":
            conn.context = untrusted
        elif choice != "trusted":
            log.error("bad %s: unknown certificate %r", TLS_SWITCH, choice)
            return ssl.ALERT_DESCRIPTION_INTERNAL_ERROR
        return None

    trusted.sni_callback = choose_certificate
    return trusted, untrusted


class UpdateServer:
    """The HTTPS and the HTTP server over one root, each on its own thread."""

    def __init__(self, root, pki=None, bind="127.0.0.1", https_port=443, http_port=80,
                 timeout=30.0):
        self.root = os.path.abspath(root)
        self.servers = []
        self.threads = []
        listen = []
        if https_port is not None:
            listen.append(("https", https_port, make_tls_contexts(pki, self.root)))
        if http_port is not None:
            listen.append(("http", http_port, None))
        for scheme, port, contexts in listen:
            try:
                self.servers.append(Server((bind, port), self.root, timeout, scheme, contexts))
            except OSError as e:
                self.close()
                raise ListenError(f"cannot listen on {bind}:{port} for {scheme}: {e}",
                                  e.errno) from None

    def port(self, scheme):
        return next(s.server_port for s in self.servers if s.scheme == scheme)

    def start(self):
        for server in self.servers:
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                                      name=f"{server.scheme}-accept", daemon=True)
            thread.start()
            self.threads.append(thread)

    def close(self):
        for server in self.servers:
            if self.threads:
                server.shutdown()
            server.server_close()
        self.servers = []


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="folder to serve")
    parser.add_argument("--pki", help="folder made by make-test-pki.sh (needed for HTTPS)")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (127.0.0.1)")
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--no-https", action="store_true", help="serve HTTP only")
    parser.add_argument("--no-http", action="store_true", help="serve HTTPS only")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds a connection may stay idle (30)")
    parser.add_argument("--max-lifetime", type=float, default=1800.0,
                        help="seconds after which the server exits by itself (1800)")
    parser.add_argument("--pid-file", help="written once both ports listen, removed at exit")
    parser.add_argument("--log-file", help="log here instead of to standard error")
    args = parser.parse_args(argv)

    if args.log_file:
        handler = logging.FileHandler(args.log_file, mode="w")
    else:
        handler = logging.StreamHandler()
    handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
    logging.basicConfig(level=logging.INFO, handlers=[handler])

    if not os.path.isdir(args.root):
        parser.error(f"the root {args.root} is not a folder")
    if not args.no_https:
        if not args.pki:
            parser.error("--pki is needed for HTTPS (or give --no-https)")
        for name in ("server", "untrusted-server"):
            for ext in (".pem", ".key"):
                if not os.path.isfile(os.path.join(args.pki, name + ext)):
                    parser.error(f"{args.pki} lacks {name}{ext}; make it with make-test-pki.sh")

    try:
        server = UpdateServer(args.root, args.pki, args.bind,
                              None if args.no_https else args.https_port,
                              None if args.no_http else args.http_port, args.timeout)
    except ListenError as e:
        message = str(e)
        if e.errno == errno.EADDRINUSE:
            message += (" - another server holds the port (perhaps the update server of another"
                        " build tree); see: ss -ltnp")
        log.error("%s", message)
        if args.log_file:
            print(f"update_server: {message}", file=sys.stderr)
        return 3

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    server.start()
    ports = ", ".join(f"{s.scheme} {s.server_address[0]}:{s.server_port}" for s in server.servers)
    log.info("serving %s on %s; pid %d; exits after %.0f s", server.root, ports, os.getpid(),
             args.max_lifetime)
    if args.pid_file:
        with open(args.pid_file + ".tmp", "w") as f:
            f.write(f"{os.getpid()}\n")
        os.replace(args.pid_file + ".tmp", args.pid_file)

    if not stop.wait(args.max_lifetime):
        log.info("maximum lifetime reached")
    server.close()
    if args.pid_file:
        try:
            with open(args.pid_file) as f:
                if f.read().strip() == str(os.getpid()):
                    os.remove(args.pid_file)
        except OSError:
            pass
    log.info("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
