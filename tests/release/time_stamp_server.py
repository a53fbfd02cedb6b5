"""A time-stamping service for the signing tests: RFC 3161 over HTTP on
127.0.0.1, answered by `openssl ts -reply` with the TSA configuration in
DIR/ts.cnf. Prints its port, then serves for SECONDS at most.

usage: time_stamp_server.py SECONDS DIR
"""
import http.server
import os
import subprocess
import sys
import tempfile
import time


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.NamedTemporaryFile(dir=self.server.dir) as file:
            file.write(query)
            file.flush()
            reply = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(self.server.dir, "ts.cnf"),
                 "-queryfile", file.name],
                capture_output=True, check=False).stdout
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    seconds, folder = float(sys.argv[1]), sys.argv[2]
    server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampHandler)
    server.dir = folder
    server.timeout = 0.5
    print(server.server_address[1], flush=True)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        server.handle_request()


if __name__ == "__main__":
    main()
