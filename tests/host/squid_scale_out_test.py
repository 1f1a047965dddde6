#!/usr/bin/env python3
"""The gateway's scale-out as the README describes it, with real Squid
nodes: two nodes share one `vorn-host icap` (a webmail attachment whose
requests cross nodes is judged by one service: an approved one passes, an
unknown one is refused); one node lists two services in an
`adaptation_service_set` (the second judges once the first is down, an
attachment under way then is refused where no approved file accounts for
its rest, and nothing passes meanwhile); and
HAProxy's `balance source` keeps one node's transactions on one service of a
pool (skipped without haproxy).

Usage: squid_scale_out_test.py VORN_HOST
Exits 77 (skipped) when Squid with TLS support is not installed."""

import os
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # the imported test scripts stay as they are in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import squid_gateway_test as gateway_support  # noqa: E402  (the Squid nodes, services and origins)

from squid_gateway_test import STEP_TIMEOUT, free_port, wait_for  # noqa: E402

gateway = None


def setUpModule():
    global gateway
    gateway = gateway_support.Gateway(VORN_HOST)


def tearDownModule():
    gateway.stop()


def unknown_upload(name, squid):
    path = gateway.write_file(name, b"figures nobody approved\n" * 40)
    code, _ = gateway.curl(gateway.https_url("/" + name), "-F", "file=@" + path, squid=squid)
    return code


def with_services(*services):
    """A squid.conf edit: the README's one service replaced by `services`
    (name, port) in one adaptation_service_set."""
    def edit(text):
        lines = []
        for line in text.splitlines():
            if line.startswith("icap_service "):
                for name, port in services:
                    lines.append("icap_service %s reqmod_precache icap://127.0.0.1:%d/reqmod bypass=0" % (name, port))
                lines.append("adaptation_service_set vorn_pool " + " ".join(name for name, _ in services))
            elif line.startswith("adaptation_access "):
                lines.append("adaptation_access vorn_pool allow all")
            else:
                lines.append(line)
        return "\n".join(lines) + "\n"
    return edit


class ScaleOutTest(unittest.TestCase):
    def test_two_nodes_share_one_service(self):
        service = gateway.start_icap()
        first = gateway.start_squid(with_services(("shared", service.port)))
        second = gateway.start_squid(with_services(("shared", service.port)))
        # The attachment's collection lives in one analyser of the one
        # service, whichever node each of its requests crosses.
        attachment = b"crossing figures;" * 300
        gateway.approve(gateway.write_file("crossing.xlsx", attachment))
        self.assertEqual(gateway.webmail_upload("crossing", [first, second, first], attachment), [200, 200, 200])
        self.assertEqual(gateway.webmail_upload("crossing-unknown", [first, second, second], b"x;" * 2000),
                         [403, 403, 403])
        self.assertEqual(unknown_upload("via-second.docx", second), 403)
        self.assertEqual(len(service.await_forbidden_lines(4)), 4, "".join(service.output))

    def test_service_set_fails_over_closed(self):
        """The standby takes over at once; an attachment under way when the
        primary fails, whose tail no approved file has, is still refused
        there without the collection the primary held."""
        primary = gateway.start_icap()
        standby = gateway.start_icap()
        node = gateway.start_squid(with_services(("primary", primary.port), ("standby", standby.port)))
        self.assertEqual(unknown_upload("to-primary.docx", node), 403)
        self.assertEqual((len(primary.await_forbidden_lines(1)), len(standby.forbidden_lines())), (1, 0))

        approved = b"approved plan;" * 400
        gateway.approve(gateway.write_file("plan.xlsx", approved))
        known_head_unknown_tail = approved[:2400] + b"unapproved tail;" * 150
        stop_primary_before_last = lambda i: primary.stop() if i == 2 else None
        self.assertEqual(gateway.webmail_upload("failover", [node] * 3, known_head_unknown_tail,
                                                stop_primary_before_last), [200, 200, 403])
        self.assertEqual(unknown_upload("after-failover.docx", node), 403)
        self.assertGreaterEqual(len(standby.await_forbidden_lines(2)), 2, "".join(standby.output))

    def test_source_balancing_keeps_a_node_on_one_service(self):
        haproxy = shutil.which("haproxy") or ("/usr/sbin/haproxy" if os.path.exists("/usr/sbin/haproxy") else None)
        if haproxy is None:
            self.skipTest("haproxy is not installed")
        pool = [gateway.start_icap(), gateway.start_icap()]
        balancer_port = free_port()
        configuration = gateway.write_file("haproxy.cfg", ("\n".join([
            "global", "  maxconn 256",
            "defaults", "  mode tcp", "  timeout connect 5s", "  timeout client 10m", "  timeout server 10m",
            "frontend icap", "  bind 127.0.0.1:%d" % balancer_port, "  default_backend services",
            "backend services", "  balance source",
            "  server first 127.0.0.1:%d" % pool[0].port, "  server second 127.0.0.1:%d" % pool[1].port,
            ""])).encode())
        balancer = subprocess.Popen([haproxy, "-db", "-f", configuration], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: port_open(balancer_port), "haproxy to listen")
            node = gateway.start_squid(with_services(("balanced", balancer_port)))
            self.assertEqual(gateway.webmail_upload("balanced", [node] * 3, b"balanced;" * 500), [403, 403, 403])
            for attempt in range(4):
                self.assertEqual(unknown_upload("balanced-%d.docx" % attempt, node), 403)
            wait_for(lambda: sum(len(service.forbidden_lines()) for service in pool) >= 7, "7 forbidden lines",
                     seconds=5)
            judged = sorted(len(service.forbidden_lines()) for service in pool)
            self.assertEqual(judged, [0, 7])
        finally:
            balancer.terminate()
            balancer.wait(timeout=STEP_TIMEOUT)


def port_open(port):
    import socket
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


if __name__ == "__main__":
    VORN_HOST = sys.argv.pop(1)
    sys.exit(gateway_support.run_tests())
