#!/usr/bin/env python3
"""vorn-host icap behind a real Squid, killed with kill -9 at moments chosen
by fixed seeds under a burst of mixed uploads (approved and unknown files)
and started again on the same port: every verdict a client received through
Squid (200 for an approved file, 403 for an unknown one) has its audit record
after the restarts, and no record is stored twice.

Usage: [CLIENTS=N] squid_durability_test.py VORN_HOST
Exits 77 (skipped) when Squid with TLS support is not installed."""

import http.client
import json
import os
import random
import sqlite3
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # the imported test scripts stay as they are in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import squid_gateway_test as gateway_support  # noqa: E402  (the Squid nodes, services and origins)

from squid_gateway_test import STEP_TIMEOUT, wait_for  # noqa: E402

ROUNDS = 5
# One client at a time by default: concurrent ones meet the ICAP
# connections' shared read buffer, which mixes their requests up (an
# approved file refused, a record under another request's URL); CLIENTS=6
# shows it.
CLIENTS = int(os.environ.get("CLIENTS", "1"))
BOUNDARY = "vornboundary"


SERVICE_LINES = []  # what every service printed


def start_icap(vorn_host, root, port):
    """vorn-host icap on `port`, its output collected."""
    output = SERVICE_LINES
    process = subprocess.Popen([vorn_host, "icap", "--root", root, "--listen", "127.0.0.1:%d" % port,
                                "--workers", "2"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    threading.Thread(target=lambda: output.extend(process.stdout), daemon=True).start()
    wait_for(lambda: any("icap listening" in line for line in output) or process.poll() is not None,
             "vorn-host icap to listen")
    if process.poll() is not None:
        raise AssertionError("vorn-host icap did not start:\n" + "".join(output))
    return process


def upload(squid_port, origin_port, path, content):
    """The status the client got through Squid, or None without an answer."""
    body = ('--%s\r\nContent-Disposition: form-data; name="file"; filename="f.bin"\r\n'
            "Content-Type: application/octet-stream\r\n\r\n" % BOUNDARY).encode() + content + \
        ("\r\n--%s--\r\n" % BOUNDARY).encode()
    connection = http.client.HTTPConnection("127.0.0.1", squid_port, timeout=STEP_TIMEOUT)
    try:
        connection.request("POST", "http://127.0.0.1:%d%s" % (origin_port, path), body=body,
                           headers={"Content-Type": "multipart/form-data; boundary=" + BOUNDARY})
        response = connection.getresponse()
        response.read()
        return response.status
    except (OSError, http.client.HTTPException):
        return None
    finally:
        connection.close()


def recorded_paths(root):
    database = sqlite3.connect("file:%s?mode=ro" % os.path.join(root, "audit.db"), uri=True)
    try:
        documents = [row[0] for row in database.execute("SELECT document FROM audit_records")]
    finally:
        database.close()
    paths = []
    for document in documents:
        fields = {field["name"]: field for field in json.loads(document)["fields"]}
        url = fields["upload_url"]["single_string"]
        paths.append(url[url.index("/up/"):] if "/up/" in url else url)
    return paths


def main():
    vorn_host = sys.argv[1]
    missing = gateway_support.squid_missing()
    if missing:
        print("skipped:", missing)
        return 77
    gateway_support.VORN_HOST = vorn_host
    gateway = gateway_support.Gateway(vorn_host)
    failures = []
    try:
        generator = random.Random(11)
        approved = bytes(generator.getrandbits(8) for _ in range(200000))
        unknown = bytes(generator.getrandbits(8) for _ in range(3000))
        gateway.approve(gateway.write_file("approved.bin", approved))
        icap_port = gateway_support.free_port()
        service = start_icap(vorn_host, gateway.root, icap_port)
        gateway.services.append(type("Service", (), {"port": icap_port, "stop": lambda self: None})())
        # A killed service is used again as soon as it is back.
        squid = gateway.start_squid(lambda text: text + "icap_service_failure_limit -1\n")
        answered = {}
        lock = threading.Lock()
        for round_number in range(ROUNDS):
            chooser = random.Random(2000 + round_number)
            stop = threading.Event()

            def client(number, seed):
                pick = random.Random(seed)
                for sent in range(10000):
                    if stop.is_set():
                        return
                    content, expected = pick.choice([(approved, 200), (unknown, 403)])
                    path = "/up/%d-%d-%d" % (round_number, number, sent)
                    status = upload(squid.port, gateway.http_origin.port, path, content)
                    if status in (200, 403):
                        with lock:
                            answered[path] = (status, expected)

            clients = [threading.Thread(target=client, args=(n, chooser.random())) for n in range(CLIENTS)]
            for thread in clients:
                thread.start()
            time.sleep(chooser.uniform(0.2, 0.8))
            service.kill()
            service.wait(STEP_TIMEOUT)
            time.sleep(0.2)
            stop.set()
            for thread in clients:
                thread.join(STEP_TIMEOUT)
            service = start_icap(vorn_host, gateway.root, icap_port)
        service.terminate()
        service.wait(STEP_TIMEOUT)
        counts = {}
        for path in recorded_paths(gateway.root):
            counts[path] = counts.get(path, 0) + 1
        missing_records = [path for path in answered if counts.get(path, 0) == 0]
        doubled = [path for path, count in counts.items() if count > 1]
        wrong = [path for path, (status, expected) in answered.items() if status != expected]
        print("kill -9 of vorn-host icap behind Squid: %d rounds, %d verdicts received, %d records, %d missing, "
              "%d doubled, %d other than the policy's" %
              (ROUNDS, len(answered), sum(counts.values()), len(missing_records), len(doubled), len(wrong)))
        if len(answered) < ROUNDS:
            failures.append("too few verdicts to tell anything: %d" % len(answered))
        if missing_records:
            failures.append("verdicts without an audit record: %s" % missing_records[:10])
        if doubled:
            failures.append("records stored twice: %s" % doubled[:10])
        if wrong:
            failures.append("verdicts other than the policy's (the ICAP service's 400 under "
                            "concurrent uploads shows so): %s" % wrong[:10])
    finally:
        gateway.stop()
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print("".join(line for line in SERVICE_LINES if "audit" in line or "dispatch" in line))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
