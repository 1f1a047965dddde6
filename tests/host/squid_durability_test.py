#!/usr/bin/env python3
"""vorn-host icap behind a real Squid, killed with kill -9 at moments chosen
by fixed seeds under a burst of mixed uploads (approved and unknown files)
and started again on the same port: every verdict a client received through
Squid (200 for an approved file, 403 for an unknown one) has its audit record
after the restarts, and no record is stored twice.

Usage: [CLIENTS=N] squid_durability_test.py VORN_HOST
Exits 77 (skipped) when Squid with TLS support is not installed."""

import os
import random
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # the imported test scripts stay as they are in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import durability_faults_test as faults  # noqa: E402  (uploads and audit records)
import squid_gateway_test as gateway_support  # noqa: E402  (the Squid nodes, services and origins)

from squid_gateway_test import STEP_TIMEOUT, wait_for  # noqa: E402

ROUNDS = 5
# Concurrent clients, whose transactions share the ICAP workers' read
# buffers: a record must name its own request.
CLIENTS = int(os.environ.get("CLIENTS", "6"))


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


def main():
    vorn_host = sys.argv[1]
    missing = gateway_support.squid_missing()
    if missing:
        print("skipped:", missing)
        return 77
    gateway_support.VORN_HOST = vorn_host
    gateway = gateway_support.Gateway(vorn_host)
    checks = faults.Checks()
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
        for round_number in range(ROUNDS):
            def kill():
                service.kill()
                service.wait(STEP_TIMEOUT)
                time.sleep(0.2)  # what Squid answers meanwhile is no verdict

            answered.update(faults.burst_until_killed(
                2000 + round_number, CLIENTS, [("approved", approved, 200), ("unknown", unknown, 403)],
                lambda path, name, content: faults.upload_through(squid.port, gateway.http_origin.port, path,
                                                                  name, content), kill))
            service = start_icap(vorn_host, gateway.root, icap_port)
        service.terminate()
        service.wait(STEP_TIMEOUT)
        faults.account(checks, "kill -9 of vorn-host icap behind Squid, %d rounds" % ROUNDS, answered, gateway.root)
    finally:
        gateway.stop()
    if checks.failures:
        print("".join(line for line in SERVICE_LINES if "audit" in line or "dispatch" in line))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
