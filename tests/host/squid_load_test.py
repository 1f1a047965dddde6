#!/usr/bin/env python3
"""vorn-host icap under load behind a real Squid configured with the lines
of `vorn-host icap --print-squid-conf`: 32 clients at once, each on one
kept-alive connection, upload approved files of 16 MiB and of 1 KiB over
plain HTTP; every answer is 200, every body reaches the origin byte for
byte, and Squid logs no ICAP failure. Then the service is restarted while
clients go on: transactions in flight finish, and Squid uses the new
service within seconds.

Usage: squid_load_test.py VORN_HOST
Exits 77 (skipped) when Squid with TLS support is not installed."""

import hashlib
import http.server
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True  # the imported test scripts stay as they are in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import squid_gateway_test as gateway_support  # noqa: E402  (the Squid nodes, services and origins)

from squid_gateway_test import STEP_TIMEOUT, wait_for  # noqa: E402

CLIENTS = 32
SMALL_UPLOADS = 16  # per client, behind its large one
LARGE = 16 * 1024 * 1024
SMALL = 1024

gateway = None


class DigestingHandler(http.server.BaseHTTPRequestHandler):
    """An origin that keeps the size and MD5 of every body it received, and
    whether it came through Squid (its Via field)."""

    protocol_version = "HTTP/1.1"

    def do_PUT(self):
        left = int(self.headers.get("Content-Length", "0"))
        digest = hashlib.md5()
        size = 0
        while left > 0:
            piece = self.rfile.read(min(left, 1 << 20))
            if not piece:
                break
            digest.update(piece)
            size += len(piece)
            left -= len(piece)
        with self.server.lock:
            self.server.bodies.setdefault(self.path, []).append(
                (size, digest.hexdigest(), "squid" in self.headers.get("Via", "")))
        self.send_response(200)
        self.send_header("Content-Length", "6")
        self.end_headers()
        self.wfile.write(b"stored")

    def log_message(self, *arguments):
        pass


class DigestingOrigin(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # all clients' connections at once

    def __init__(self):
        super().__init__(("127.0.0.1", 0), DigestingHandler)
        self.bodies = {}
        self.lock = threading.Lock()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]


def setUpModule():
    global gateway
    gateway = gateway_support.Gateway(VORN_HOST)
    try:
        gateway.start_icap("--workers", "4")
        gateway.start_squid()
        gateway.origin = DigestingOrigin()
    except BaseException:
        gateway.stop()
        raise


def tearDownModule():
    gateway.origin.shutdown()
    gateway.stop()


def file_of(name, size):
    """Content no other file shares, and its MD5."""
    content = (hashlib.sha256(name.encode()).digest() * (size // 32 + 1))[:size]
    return gateway.write_file(name, content), hashlib.md5(content).hexdigest()


def client_command(url_files):
    """One curl on one connection, PUTting each (url, path) in turn; it
    prints one status code a line. Each part after --next names the proxy
    again: --next resets every option."""
    command = ["curl", "-sS"]
    for i, (url, path) in enumerate(url_files):
        if i > 0:
            command.append("--next")
        command += ["--noproxy", "", "--proxy", "http://127.0.0.1:%d" % gateway.squids[0].port,
                    "--max-time", str(STEP_TIMEOUT), "-H", "Expect:", "-H", "Content-Type: application/octet-stream",
                    "-T", path, "-o", "/dev/null", "-w", "%{http_code}\\n", url]
    return command


class LoadTest(unittest.TestCase):

    def test_1_concurrent_approved_uploads_all_pass_intact(self):
        large, large_md5 = file_of("approved-large.bin", LARGE)
        small, small_md5 = file_of("approved-small.bin", SMALL)
        gateway.approve(large, small)
        base = "http://127.0.0.1:%d/load" % gateway.origin.port
        clients = []
        for client in range(CLIENTS):
            uploads = [("%s/%d/large" % (base, client), large)]
            uploads += [("%s/%d/small" % (base, client), small)] * SMALL_UPLOADS
            clients.append(subprocess.Popen(client_command(uploads), stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True))
        codes = []
        for process in clients:
            output, _ = process.communicate(timeout=STEP_TIMEOUT * 2)
            codes += output.split()
        self.assertEqual(sorted(set(codes)), ["200"], "answers other than 200: %s" % codes)
        self.assertEqual(len(codes), CLIENTS * (1 + SMALL_UPLOADS))
        for client in range(CLIENTS):
            self.assertEqual(gateway.origin.bodies.get("/load/%d/large" % client), [(LARGE, large_md5, True)])
            self.assertEqual(gateway.origin.bodies.get("/load/%d/small" % client),
                             [(SMALL, small_md5, True)] * SMALL_UPLOADS)
        cache_log = gateway.squids[0].cache_log()
        self.assertNotRegex(cache_log, r"(?i)icap.*(fail|error)|essential ICAP service is down", cache_log[-3000:])

    def test_2_a_restarted_service_is_used_again_at_once(self):
        small, _ = file_of("approved-restart.bin", SMALL)
        gateway.approve(small)
        url = "http://127.0.0.1:%d/restart" % gateway.origin.port
        stop = threading.Event()
        answers = []

        def upload_until_stopped():
            while not stop.is_set():
                done = subprocess.run(client_command([(url, small)]), capture_output=True, text=True,
                                      timeout=STEP_TIMEOUT + 10)
                answers.append((time.monotonic(), done.stdout.strip()))

        uploaders = [threading.Thread(target=upload_until_stopped) for _ in range(4)]
        for uploader in uploaders:
            uploader.start()
        try:
            wait_for(lambda: len(answers) >= 8, "uploads before the restart")
            service = gateway.services[0]
            service.stop()
            self.assertEqual(service.process.returncode, 0, "".join(service.output))
            wait_for(lambda: any("icap stopped" in line for line in service.output), "the stopped service's last line", seconds=5)
            # Some requests fail while no service listens (bypass=0); then
            # Squid uses the new one without waiting out a suspension.
            gateway.services[0] = gateway_support.IcapService(VORN_HOST, gateway.root, "--workers", "4",
                                                              port=service.port)
            restarted = time.monotonic()
            wait_for(lambda: any(at > restarted + 0.5 and code == "200" for at, code in answers),
                     "an upload through the restarted service", seconds=10)
        finally:
            stop.set()
            for uploader in uploaders:
                uploader.join(timeout=STEP_TIMEOUT + 10)
        served = [at for at, code in answers if code == "200" and at > restarted]
        self.assertLess(served[0] - restarted, 5, "the restarted service was used only after %.1f s" %
                        (served[0] - restarted))


if __name__ == "__main__":
    VORN_HOST = sys.argv.pop(1)
    sys.exit(gateway_support.run_tests())
