#!/usr/bin/python3
"""Tests of the update server on its own, over raw sockets on free ports.

The Windows-side tests (ServerHarnessTest.cpp) show that WinHTTP under Wine
sees what these switches are meant to produce; here the exact bytes on the
wire, the path rules and the process's own lifetime are checked.

    update_server_test.py [PKI_DIR]   (default: a fresh temporary folder)
"""

import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import update_server  # noqa: E402

PKI = None
PAYLOAD = b"<version>\0 11.2.202</version>"


def make_pki(folder):
    subprocess.run(["/bin/sh", os.path.join(HERE, "make-test-pki.sh"), folder], check=True,
                   stdout=subprocess.DEVNULL)


def split_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return status, headers, body


def read_all(sock):
    chunks = []
    while True:
        try:
            data = sock.recv(65536)
        except ConnectionResetError:
            break
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks)


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="update-server-root-")
        self.addCleanup(shutil.rmtree, self.root)
        self.server = update_server.UpdateServer(self.root, PKI, https_port=0, http_port=0,
                                                 timeout=5)
        self.addCleanup(self.server.close)
        self.server.start()

    def publish(self, relative, data):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def set_fault(self, relative, fault):
        with open(os.path.join(self.root, relative) + ".fault.json", "w") as f:
            f.write(fault if isinstance(fault, str) else json.dumps(fault))

    def get_raw(self, target, method="GET"):
        with socket.create_connection(("127.0.0.1", self.server.port("http")), timeout=10) as s:
            s.sendall(f"{method} {target} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
            return read_all(s)

    def get(self, target):
        return split_response(self.get_raw(target))

    def get_tls(self, cafile):
        context = ssl.create_default_context(cafile=cafile)
        with socket.create_connection(("127.0.0.1", self.server.port("https")), timeout=10) as s:
            with context.wrap_socket(s, server_hostname="localhost") as tls:
                tls.sendall(b"GET /f.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
                return split_response(read_all(tls))


class PathRules(ServerCase):
    def test_only_files_under_the_root_are_served(self):
        self.publish("pub/a/f.bin", PAYLOAD)
        os.makedirs(os.path.join(self.root, "pub/a/.hidden"))
        outside = tempfile.NamedTemporaryFile(dir=os.path.dirname(self.root))
        self.addCleanup(outside.close)
        os.symlink(outside.name, os.path.join(self.root, "pub/escape"))
        cases = [
            ("/pub/a/f.bin", 200),
            ("//pub//a/./f.bin?x=1", 200),
            ("/pub/a/%66.bin", 200),
            ("http://localhost/pub/a/f.bin", 200),
            ("/pub/a/missing.bin", 404),
            ("/pub/a", 404),           # a folder: never listed
            ("/pub/a/", 404),
            ("/", 404),
            ("/pub/a/.hidden", 404),
            ("/.tls.json", 404),        # the server's own switches are not served
            ("/pub/a/f.bin.fault.json", 404),
            ("/pub/../pub/a/f.bin", 400),
            ("/pub/%2e%2e/%2E%2E/etc/passwd", 400),
            ("/pub/a/..", 400),
            ("/pub\\..\\a", 400),
            ("/pub/a/f.bin%00.txt", 400),
            ("/pub/%ff", 400),
            ("pub/a/f.bin", 400),
            ("/pub/escape", 403),       # a link that leads out of the root
        ]
        self.set_fault("pub/a/f.bin", {})
        for target, expected in cases:
            with self.subTest(target=target):
                status, headers, body = self.get(target)
                self.assertEqual(status, expected)
                self.assertEqual(int(headers["content-length"]), len(body))
                if expected == 200:
                    self.assertEqual(body, PAYLOAD)
                if expected == 404:
                    self.assertIn(b"<html>", body)
                self.assertEqual(headers["connection"], "close")

    def test_head_sends_the_headers_only(self):
        self.publish("f.bin", PAYLOAD)
        status, headers, body = split_response(self.get_raw("/f.bin", method="HEAD"))
        self.assertEqual((status, int(headers["content-length"]), body),
                         (200, len(PAYLOAD), b""))


class FaultSwitches(ServerCase):
    def test_each_switch_shapes_the_bytes_on_the_wire(self):
        self.publish("f.bin", PAYLOAD)
        cases = [
            ({"status": 404}, 404, {"content-length": str(len(PAYLOAD))}, PAYLOAD),
            ({"status": 503, "empty": True}, 503, {"content-length": "0"}, b""),
            ({"chunked": True, "chunk_size": 12}, 200, {"transfer-encoding": "chunked"},
             b"c\r\n" + PAYLOAD[:12] + b"\r\nc\r\n" + PAYLOAD[12:24] + b"\r\n5\r\n" +
             PAYLOAD[24:] + b"\r\n0\r\n\r\n"),
            ({"chunked": True, "empty": True}, 200, {"transfer-encoding": "chunked"},
             b"0\r\n\r\n"),
            # Content-Length still promises the whole file.
            ({"close_after": 5}, 200, {"content-length": str(len(PAYLOAD))}, PAYLOAD[:5]),
            ({"close_after": 0}, 200, {"content-length": str(len(PAYLOAD))}, b""),
            ({"close_after": 1000}, 200, {"content-length": str(len(PAYLOAD))}, PAYLOAD),
            ({"chunked": True, "chunk_size": 4, "close_after": 6}, 200,
             {"transfer-encoding": "chunked"}, b"4\r\n" + PAYLOAD[:4] + b"\r\n4\r\n" +
             PAYLOAD[4:6]),
            ({"delay_after": 3, "delay_seconds": 0}, 200, {}, PAYLOAD),
            ({"redirect": "/moved/f.bin"}, 302, {"location": "/moved/f.bin"}, b"moved\n"),
        ]
        for fault, status, headers, wire in cases:
            with self.subTest(fault=fault):
                self.set_fault("f.bin", fault)
                got_status, got_headers, got_wire = self.get("/f.bin")
                self.assertEqual(got_status, status)
                for name, value in headers.items():
                    self.assertEqual(got_headers.get(name), value)
                self.assertEqual(got_wire, wire)

    def test_a_stall_holds_the_rest_of_the_body_back(self):
        self.publish("f.bin", PAYLOAD)
        self.set_fault("f.bin", {"delay_after": 4, "delay_seconds": 1.5})
        with socket.create_connection(("127.0.0.1", self.server.port("http")), timeout=10) as s:
            s.sendall(b"GET /f.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
            started = time.monotonic()
            s.settimeout(0.7)
            early = b""
            with self.assertRaises(socket.timeout):
                while True:
                    early += s.recv(65536)
            _, _, body = split_response(early)
            self.assertEqual(body, PAYLOAD[:4])
            s.settimeout(10)
            rest = read_all(s)
        self.assertGreaterEqual(time.monotonic() - started, 1.4)
        self.assertEqual(body + rest, PAYLOAD)

    def test_the_switch_is_read_again_for_every_request(self):
        self.publish("f.bin", PAYLOAD)
        self.set_fault("f.bin", {"status": 500})
        self.assertEqual(self.get("/f.bin")[0], 500)
        os.remove(os.path.join(self.root, "f.bin.fault.json"))
        self.assertEqual(self.get("/f.bin")[0], 200)

    def test_a_bad_switch_is_answered_with_500_naming_the_problem(self):
        self.publish("f.bin", PAYLOAD)
        cases = [
            ('{"status": 404', b"not JSON"),
            ('[1]', b"not a JSON object"),
            ('{"statuss": 404}', b"unknown switch 'statuss'"),
            ('{"status": "404"}', b"status must be"),
            ('{"status": 99}', b"status must be"),
            ('{"chunked": 1}', b"chunked must be true or false"),
            ('{"chunk_size": 0}', b"chunk_size must be"),
            ('{"close_after": -1}', b"close_after must be"),
            ('{"delay_after": 3}', b"delay_after needs delay_seconds"),
        ]
        for text, message in cases:
            with self.subTest(switch=text):
                self.set_fault("f.bin", text)
                status, _, body = self.get("/f.bin")
                self.assertEqual(status, 500)
                self.assertIn(message, body)


class Certificates(ServerCase):
    def setUp(self):
        super().setUp()
        self.publish("f.bin", PAYLOAD)

    def use(self, text):
        with open(os.path.join(self.root, ".tls.json"), "w") as f:
            f.write(text)

    def test_localhost_is_served_with_the_test_ca_certificate(self):
        status, _, body = self.get_tls(os.path.join(PKI, "ca.pem"))
        self.assertEqual((status, body), (200, PAYLOAD))

    def test_the_switch_presents_the_untrusted_certificate_at_the_next_handshake(self):
        self.use('{"certificate": "untrusted"}')
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.get_tls(os.path.join(PKI, "ca.pem"))
        # It is the other CA's valid certificate, not a broken one.
        self.assertEqual(self.get_tls(os.path.join(PKI, "untrusted-ca.pem"))[0], 200)
        self.use('{"certificate": "trusted"}')
        self.assertEqual(self.get_tls(os.path.join(PKI, "ca.pem"))[0], 200)

    def test_a_bad_switch_fails_the_handshake(self):
        for text in ('{"certificate": "other"}', "not json"):
            with self.subTest(switch=text):
                self.use(text)
                with self.assertRaises(ssl.SSLError):
                    self.get_tls(os.path.join(PKI, "ca.pem"))


class Process(unittest.TestCase):
    """The command line, as the ctest fixture starts it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="update-server-process-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.pid_file = os.path.join(self.folder, "server.pid")

    def run_server(self, *arguments, timeout=20):
        return subprocess.run(
            [sys.executable, os.path.join(HERE, "update_server.py"), "--root", self.folder,
             "--pki", PKI, "--pid-file", self.pid_file, *arguments],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)

    def test_it_exits_by_itself_after_its_lifetime_and_removes_its_pid_file(self):
        started = time.monotonic()
        result = self.run_server("--https-port", "0", "--http-port", "0", "--max-lifetime", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(time.monotonic() - started, 10)
        self.assertIn("maximum lifetime reached", result.stderr)
        self.assertFalse(os.path.exists(self.pid_file))

    def test_a_port_in_use_ends_it_at_once_with_a_clear_message(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            result = self.run_server("--https-port", "0", "--http-port", str(port))
        self.assertEqual(result.returncode, 3)
        self.assertIn("another server", result.stderr)
        self.assertFalse(os.path.exists(self.pid_file))


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        PKI = os.path.abspath(sys.argv.pop(1))
    else:
        PKI = os.path.join(tempfile.mkdtemp(prefix="update-server-pki-"), "pki")
    make_pki(PKI)
    unittest.main()
