#!/usr/bin/env python3
"""A fleet of three gateways as host/README.md sets one up: a PostgreSQL
server of the test's own (initdb and pg_ctl in a temporary directory, on a
free loopback port, run as an unprivileged user), its schema made by
`vorn-host store init` from an administrator's root, and three
`vorn-host icap` nodes, each with its own root and its own Squid in front,
following the one store. An approval made once passes on every node; a
pushed policy is taken by every node, with the same ISTag; with the
database stopped under load, no unknown file passes, and once it is back
every node's audit records are in the shared table once each, also those
of a node killed while they waited in its spool.

Usage: squid_fleet_test.py VORN_HOST
Exits 77 (skipped) when Squid with TLS support or the PostgreSQL 15 server
is not installed."""

import json
import os
import pwd
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True  # the imported test scripts stay as they are in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import squid_gateway_test as gateway_support  # noqa: E402  (the Squid nodes, services and origins)

from squid_gateway_test import POLICY, STEP_TIMEOUT, free_port, run, wait_for  # noqa: E402

PG_BIN = "/usr/lib/postgresql/15/bin"
NODES = ("node-a", "node-b", "node-c")
APPROVED = b"quarterly figures approved once;" * 300


class Postgres:
    """A fresh cluster: the database `vorn` owned by `vorn_admin`, and the
    role `vorn_node` that serving nodes log in as."""

    def __init__(self):
        self.port = free_port()
        self.directory = tempfile.mkdtemp(prefix="vorn-pg-")
        self.as_user = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.directory, nobody.pw_uid, nobody.pw_gid)
            self.as_user = ["runuser", "-u", "nobody", "--"]
        run(self.as_user + [PG_BIN + "/initdb", "-D", self.data(), "-U", "dba", "-A", "trust", "-E", "UTF8",
                            "--locale=C", "--no-sync"])
        self.start()
        self.psql("dba", "postgres", "CREATE ROLE vorn_admin LOGIN; CREATE ROLE vorn_node LOGIN;")
        self.psql("dba", "postgres", "CREATE DATABASE vorn OWNER vorn_admin;")

    def data(self):
        return os.path.join(self.directory, "data")

    def dsn(self, user):
        return "host=127.0.0.1 port=%d dbname=vorn user=%s" % (self.port, user)

    def start(self):
        run(self.as_user + [PG_BIN + "/pg_ctl", "-D", self.data(), "-l", os.path.join(self.directory, "server.log"),
                            "-w", "-o", "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off" %
                            (self.port, self.directory), "start"])

    def stop(self, mode="fast"):
        subprocess.run(self.as_user + [PG_BIN + "/pg_ctl", "-D", self.data(), "-m", mode, "-w", "stop"],
                       capture_output=True, timeout=STEP_TIMEOUT)

    def psql(self, user, database, sql):
        return run(self.as_user + [PG_BIN + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                                   "127.0.0.1", "-p", str(self.port), "-U", user, "-d", database, "-c", sql],
                   text=True).stdout.strip()

    def remove(self):
        self.stop("immediate")
        shutil.rmtree(self.directory, ignore_errors=True)


def make_root(path, user, node=None):
    run([VORN_HOST, "init", path])
    with open(os.path.join(path, "framework.ini"), "a") as f:
        f.write("\n[store]\nbackend = postgresql\ndsn = %s\n" % pg.dsn(user))
        if node:
            f.write("\n[fleet]\nname = %s\n" % node)
    return path


def push_policy(enabled):
    path = gateway.write_file("fleet-policy.json", (POLICY % ("true" if enabled else "false")).encode())
    return run([VORN_HOST, "policy", "push", path, "--root", admin_root], text=True).stdout


def upload(name, content, squid):
    path = gateway.write_file(name, content)
    code, _ = gateway.curl(gateway.https_url("/" + name), "-F", "file=@" + path, squid=squid)
    return code


def audit_records(root, *extra):
    output = run([VORN_HOST, "audit", "--json", "--root", root, *extra], text=True).stdout
    return [json.loads(line) for line in output.splitlines() if line.strip()]


def to_node(port):
    """A squid.conf edit: the README's service line aimed at this node."""
    def edit(text):
        return "\n".join(("icap_service vorn_reqmod reqmod_precache icap://127.0.0.1:%d/reqmod bypass=0" % port)
                         if line.startswith("icap_service ") else line for line in text.splitlines()) + "\n"
    return edit


gateway = None
pg = None
admin_root = None
services = []
squids = []
metrics_ports = []


def metric(node_index, name):
    """One value of a node's metrics page, or None."""
    with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % metrics_ports[node_index],
                                timeout=STEP_TIMEOUT) as page:
        for line in page.read().decode().splitlines():
            if line.startswith(name + " "):
                return int(line.split()[1])
    return None


def setUpModule():
    global gateway, pg, admin_root
    missing = gateway_support.squid_missing()
    if missing or not os.path.exists(PG_BIN + "/pg_ctl"):
        print("skipped: " + (missing or "the PostgreSQL 15 server is not installed (postgresql-15)"))
        sys.exit(77)
    gateway = gateway_support.Gateway(VORN_HOST)
    try:
        pg = Postgres()
        admin_root = make_root(gateway.path("admin-root"), "vorn_admin")
        print(run([VORN_HOST, "store", "init", "--root", admin_root], text=True).stdout.strip())
        pg.psql("vorn_admin", "vorn", "GRANT SELECT ON vorn_approvals, vorn_policies TO vorn_node;"
                                      "GRANT INSERT ON vorn_audit TO vorn_node;")
        push_policy(True)
        for node in NODES:
            root = make_root(gateway.path(node), "vorn_node", node)
            metrics_ports.append(free_port())
            services.append(gateway_support.IcapService(VORN_HOST, root, "--metrics",
                                                        "127.0.0.1:%d" % metrics_ports[-1]))
            gateway.services.append(services[-1])
            squids.append(gateway.start_squid(to_node(services[-1].port)))
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if gateway:
        gateway.stop()
    if pg:
        pg.remove()


def wait_until(predicate, what, seconds=5):
    """How long `predicate` took to hold, in seconds."""
    start = time.monotonic()
    wait_for(predicate, what, seconds=seconds)
    return time.monotonic() - start


class FleetTest(unittest.TestCase):
    """Cases in order: the third and fourth stop the database, the fourth
    and fifth kill a node, the fifth joins the nodes into one fleet."""

    def test_01_an_approval_counts_on_every_node(self):
        content = APPROVED
        self.assertEqual([upload("figures-%d.xlsx" % i, content, squid) for i, squid in enumerate(squids)],
                         [403, 403, 403])
        run([VORN_HOST, "approve", gateway.write_file("figures.xlsx", content), "--root", admin_root])
        took = wait_until(lambda: all(upload("figures.xlsx", content, squid) == 200 for squid in squids[1:]),
                          "the approval on the other nodes")
        print("approval passed on the other nodes after %.2f s" % took)
        self.assertEqual(upload("figures.xlsx", content, squids[0]), 200)
        self.assertEqual(upload("unknown.docx", b"nobody approved this;" * 100, squids[2]), 403)

    def test_02_a_pushed_policy_reaches_every_node(self):
        def tags():
            # "TIME info istag tag=TAG", one line per ISTag the node answers with.
            return [[line.split(" tag=", 1)[1] for line in service.output if " info istag tag=" in line]
                    for service in services]
        before = [len(t) for t in tags()]
        print(push_policy(False).strip())
        took = wait_until(lambda: all(len(t) > n for t, n in zip(tags(), before)), "every node's new ISTag")
        print("policy taken by every node after %.2f s" % took)
        self.assertEqual(len({t[-1] for t in tags()}), 1, "the nodes' ISTags differ: %s" % tags())
        self.assertEqual([upload("control-off.docx", b"not controlled;" * 100, squid) for squid in squids],
                         [200, 200, 200])
        push_policy(True)
        wait_until(lambda: all(len(t) > n + 1 for t, n in zip(tags(), before)), "every node back on control")
        self.assertEqual([upload("control-on.docx", b"controlled again;" * 100, squid) for squid in squids],
                         [403, 403, 403])

    def test_03_an_outage_passes_nothing_unknown_and_loses_no_record(self):
        approved = APPROVED
        answers = {"approved": [], "unknown": []}
        pg.stop()
        try:
            deadline = time.monotonic() + 4
            i = 0
            while time.monotonic() < deadline:
                squid = squids[i % len(squids)]
                answers["approved"].append(upload("figures.xlsx", approved, squid))
                answers["unknown"].append(upload("outage-%d.docx" % i, b"unknown during the outage;" * 50, squid))
                i += 1
            # Each node says so where an operator looks.
            self.assertEqual([metric(i, "vorn_store_approvals_connected") for i in range(len(NODES))], [0, 0, 0])
            self.assertGreater(metric(0, "vorn_store_audit_ship_failures_total"), 0)
        finally:
            pg.start()
        wait_until(lambda: all(metric(i, "vorn_store_approvals_connected") == 1 for i in range(len(NODES))),
                   "every node to follow the database again")
        print("during the outage: %d approved uploads, %d unknown ones" % (len(answers["approved"]),
                                                                         len(answers["unknown"])))
        self.assertEqual(set(answers["unknown"]), {403}, "an unknown file passed during the outage")
        self.assertEqual(set(answers["approved"]), {200}, "the cache forgot an approval during the outage")
        # Every node's local records reach the shared table, once each, and
        # each refusal a client got is among them.
        for node in NODES:
            local_count = local_record_count(node)
            wait_until(lambda: len(audit_records(admin_root, "--node", node)) == local_count,
                       "%s's %d records in the shared table" % (node, local_count), seconds=10)
        count, distinct = pg.psql("vorn_admin", "vorn", "SELECT count(*), count(DISTINCT (node, spool, spool_id))"
                                                        " FROM vorn_audit;").split("|")
        self.assertEqual(count, distinct, "a record was doubled")
        self.assertEqual(int(count), sum(local_record_count(node) for node in NODES))
        forbidden = audit_records(admin_root, "--result", "forbidden")
        self.assertGreaterEqual(len(forbidden), len(answers["unknown"]) + 7)
        self.assertEqual({r["node"] for r in forbidden}, set(NODES))

    def test_04_a_node_killed_with_records_waiting_loses_none(self):
        """The records a node spooled while the database was down, the node
        then killed outright, reach the shared table once it runs again."""
        node = NODES[2]
        pg.stop()
        try:
            self.assertEqual([upload("crash-%d.docx" % i, b"spooled before the crash;" * 50, squids[2])
                              for i in range(5)], [403] * 5)
            services[2].process.kill()
            services[2].process.wait(timeout=STEP_TIMEOUT)
        finally:
            pg.start()
        spooled = local_record_count(node)
        self.assertGreater(spooled, len(audit_records(admin_root, "--node", node)), "nothing was left in the spool")
        gateway.services.append(gateway_support.IcapService(VORN_HOST, gateway.path(node)))
        wait_until(lambda: len(audit_records(admin_root, "--node", node)) == spooled,
                   "%s's %d records in the shared table after its restart" % (node, spooled), seconds=10)
        count, distinct = pg.psql("vorn_admin", "vorn", "SELECT count(*), count(DISTINCT (node, spool, spool_id))"
                                                        " FROM vorn_audit;").split("|")
        self.assertEqual(count, distinct, "a record was doubled")

    def test_05_a_clients_requests_are_judged_by_its_node_on_any_squid(self):
        """With [fleet] nodes, each node forwards the requests of another
        node's clients there; killed, that node's clients go to the next."""
        fleet = ", ".join("%s=127.0.0.1:%d" % (node, service.port) for node, service in zip(NODES, services))
        for i, node in enumerate(NODES):
            services[i].stop()
            # Into the node's [fleet] section: the settings check refuses a
            # section named twice.
            settings = os.path.join(gateway.path(node), "framework.ini")
            with open(settings) as f:
                text = f.read()
            with open(settings, "w") as f:
                f.write(text.replace("\n[fleet]\n", "\n[fleet]\nnodes = %s\n" % fleet, 1))
        for i, node in enumerate(NODES):
            services[i] = gateway_support.IcapService(VORN_HOST, gateway.path(node), port=services[i].port)
            gateway.services.append(services[i])
        since = next_second()
        # Every test client is 127.0.0.1: one node owns them all.
        self.assertEqual([upload("routed-%d.docx" % i, b"routed;" * 100, squid) for i, squid in enumerate(squids)],
                         [403, 403, 403])
        wait_until(lambda: len(forbidden_nodes(since)) == 3, "the three refusals in the shared table", seconds=10)
        owners = set(forbidden_nodes(since))
        self.assertEqual(len(owners), 1, "one client judged by several nodes: %s" % owners)
        owner = NODES.index(owners.pop())
        services[owner].process.kill()
        services[owner].process.wait(timeout=STEP_TIMEOUT)
        others = [i for i in range(len(NODES)) if i != owner]
        since = next_second()
        self.assertEqual([upload("moved-%d.docx" % i, b"moved;" * 100, squids[i]) for i in others], [403, 403])
        wait_until(lambda: len(forbidden_nodes(since)) == 2, "the two refusals in the shared table", seconds=10)
        moved = set(forbidden_nodes(since))
        self.assertEqual(len(moved), 1, "the dead node's client judged by several nodes: %s" % moved)
        self.assertNotEqual(moved.pop(), NODES[owner])


def next_second():
    """The next whole second, once it has come: records received from then on
    are this step's."""
    second = int(time.time()) + 1
    time.sleep(max(0.0, second - time.time()))
    return second


def forbidden_nodes(since):
    """The nodes named in the shared table's refusals received since `since`."""
    return [r["node"] for r in audit_records(admin_root, "--result", "forbidden", "--since", "@%d" % since)]


def local_record_count(node):
    """How many records a node's local store (its spool) holds."""
    with sqlite3.connect(os.path.join(gateway.path(node), "audit.db")) as database:
        return database.execute("SELECT count(*) FROM audit_records;").fetchone()[0]


if __name__ == "__main__":
    VORN_HOST = sys.argv.pop(1)
    unittest.main(verbosity=2)
