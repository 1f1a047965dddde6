#!/usr/bin/env python3
"""vorn-host proxy under the faults of an operator's bad day, with uploads
going on:

- kill -9 at a moment chosen by a fixed seed, under a burst of mixed uploads
  (approved small and large files, unknown files) from several clients, ten
  rounds on one root: every answer a client received has its audit record
  after the restart, and no record is stored twice;
- the dispatch database removed, truncated, corrupted, replaced by another
  and locked: each fault is one line on the proxy's standard error and the
  rule of the refused upload in the decision log and the audit record; no
  approved file passes while the database is gone; the proxy keeps running.

Usage: durability_faults_test.py VORN_HOST"""

import http.client
import http.server
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

STEP_TIMEOUT = 10  # seconds any one step may take
ROUNDS = 10
CLIENTS = 6
BOUNDARY = "vornboundary"


class Origin(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), OriginHandler)

    def handle_error(self, request, client_address):
        pass  # a killed proxy resets the connections it had open


class OriginHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


def multipart(name, content):
    head = ('--%s\r\nContent-Disposition: form-data; name="file"; filename="%s"\r\n'
            "Content-Type: application/octet-stream\r\n\r\n" % (BOUNDARY, name)).encode()
    return head + content + ("\r\n--%s--\r\n" % BOUNDARY).encode()


def upload_through(proxy_port, origin_port, path, name, content):
    """A multipart upload through the proxy at `proxy_port`: the status the
    client received, or None when no answer came."""
    connection = http.client.HTTPConnection("127.0.0.1", proxy_port, timeout=STEP_TIMEOUT)
    try:
        connection.request("POST", "http://127.0.0.1:%d%s" % (origin_port, path), body=multipart(name, content),
                           headers={"Content-Type": "multipart/form-data; boundary=" + BOUNDARY})
        response = connection.getresponse()
        response.read()
        return response.status
    except (OSError, http.client.HTTPException):
        return None
    finally:
        connection.close()


class Proxy:
    def __init__(self, vorn_host, root, log_path, *extra):
        self.log = open(log_path, "a")
        self.process = subprocess.Popen([vorn_host, "proxy", "--root", root, "--listen", "127.0.0.1:0",
                                         "--workers", "2", *extra],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True, errors="replace")
        deadline = time.monotonic() + STEP_TIMEOUT
        self.port = None
        self.metrics_port = None
        for line in self.process.stdout:
            match = re.search(r"proxy listening on 127\.0\.0\.1:(\d+)", line)
            if match:
                self.port = int(match.group(1))
                metrics = re.search(r"metrics on http://127\.0\.0\.1:(\d+)/metrics", line)
                self.metrics_port = int(metrics.group(1)) if metrics else None
                break
            if time.monotonic() > deadline:
                break
        if self.port is None:
            self.process.kill()
            raise SystemExit("vorn-host proxy did not start")
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def upload(self, origin_port, path, name, content):
        return upload_through(self.port, origin_port, path, name, content)

    def metric(self, name):
        """The value of the metrics page's line that starts with `name`."""
        connection = http.client.HTTPConnection("127.0.0.1", self.metrics_port, timeout=STEP_TIMEOUT)
        try:
            connection.request("GET", "/metrics")
            page = connection.getresponse().read().decode()
        finally:
            connection.close()
        for line in page.splitlines():
            if line.startswith(name + " "):
                return line[len(name) + 1:]
        return None

    def kill(self):
        self.process.kill()
        self.process.wait(STEP_TIMEOUT)
        self.log.close()

    def stop(self):
        self.process.terminate()
        code = self.process.wait(STEP_TIMEOUT + 5)
        self.log.close()
        return code


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, condition, message):
        if not condition:
            self.failures += 1
            print("FAIL:", message)
        return condition


def audit_records(root):
    """(upload path, rule) of every audit record stored in the root."""
    database = sqlite3.connect("file:%s?mode=ro" % os.path.join(root, "audit.db"), uri=True)
    try:
        rows = database.execute("SELECT document, rule FROM audit_records ORDER BY id").fetchall()
    finally:
        database.close()
    records = []
    for document, rule in rows:
        fields = {field["name"]: field for field in json.loads(document)["fields"]}
        url = fields["upload_url"]["single_string"]
        records.append((url[url.index("/up/"):] if "/up/" in url else url, rule))
    return records


def burst_until_killed(seed, clients, files, send, kill):
    """`clients` threads upload `files` ((kind, content, expected status)
    each) with `send(path, name, content)` until `kill()`, after a pause
    chosen by `seed`, ends the service; the verdicts received (200 or 403),
    by upload path: (status, expected)."""
    chooser = random.Random(seed)
    answered = {}
    stop = threading.Event()
    lock = threading.Lock()

    def client(number, client_seed):
        pick = random.Random(client_seed)
        for sent in range(10000):
            if stop.is_set():
                return
            kind, content, expected = pick.choice(files)
            path = "/up/%d-%d-%d" % (seed, number, sent)
            status = send(path, "%s-%d-%d.bin" % (kind, number, sent), content)
            if status in (200, 403):
                with lock:
                    answered[path] = (status, expected)

    threads = [threading.Thread(target=client, args=(n, chooser.random())) for n in range(clients)]
    for thread in threads:
        thread.start()
    time.sleep(chooser.uniform(0.1, 0.6))
    kill()
    stop.set()
    for thread in threads:
        thread.join(STEP_TIMEOUT)
    return answered


def account(checks, what, answered, root):
    """Every verdict has its audit record, none is stored twice, each is the policy's."""
    counts = {}
    for path, _ in audit_records(root):
        counts[path] = counts.get(path, 0) + 1
    missing = [path for path in answered if counts.get(path, 0) == 0]
    doubled = [path for path, count in counts.items() if count > 1]
    wrong = [path for path, (status, expected) in answered.items() if status != expected]
    print("%s: %d verdicts received, %d records stored, %d missing, %d doubled, %d other than the policy's" %
          (what, len(answered), sum(counts.values()), len(missing), len(doubled), len(wrong)))
    checks.expect(len(answered) > ROUNDS, "too few verdicts to tell anything: %d" % len(answered))
    checks.expect(not missing, "verdicts without an audit record: %s" % missing[:10])
    checks.expect(not doubled, "records stored twice: %s" % doubled[:10])
    checks.expect(not wrong, "verdicts other than the policy's: %s" % wrong[:10])


def kill_rounds(checks, vorn_host, root, work, origin_port, files):
    """Ten rounds of a burst killed at a seeded moment; the records checked after the restart."""
    answered = {}
    for round_number in range(ROUNDS):
        proxy = Proxy(vorn_host, root, os.path.join(work, "kill.err"))
        answered.update(burst_until_killed(
            1000 + round_number, CLIENTS, files,
            lambda path, name, content: proxy.upload(origin_port, path, name, content), proxy.kill))
    # The restart: a proxy on the same root starts, and the store holds
    # what the killed ones answered.
    Proxy(vorn_host, root, os.path.join(work, "kill.err")).stop()
    account(checks, "kill -9 of vorn-host proxy, %d rounds" % ROUNDS, answered, root)


def last_decision(log_path, path):
    """The decision log's last entry for `path`. The background uploads go
    on writing to the log meanwhile: a line not yet whole is skipped."""
    with open(log_path) as log:
        for line in reversed(log.readlines()):
            try:
                entry = json.loads(line)
            except json.JSONDecodeError:
                continue
            if entry.get("url", "").endswith(path):
                return entry
    return {}


def dispatch_faults(checks, vorn_host, root, work, origin_port, approved, unknown):
    database = os.path.join(root, "base", "dlp", "dispatch.db")
    saved = os.path.join(work, "saved.db")
    error_log = os.path.join(work, "faults.err")
    proxy = Proxy(vorn_host, root, error_log, "--metrics", "127.0.0.1:0")
    stop = threading.Event()

    # Unknown files go on being uploaded meanwhile, on every worker.
    def background():
        for sent in range(100000):
            if stop.is_set():
                return
            proxy.upload(origin_port, "/up/background-%d" % sent, "noise.bin", unknown)

    noise = threading.Thread(target=background)
    noise.start()
    try:
        faults_under_load(checks, proxy, root, work, origin_port, approved, database, saved, error_log)
    finally:
        # A step that raised leaves no uploads and no proxy behind the test.
        stop.set()
        noise.join(STEP_TIMEOUT)
        checks.expect(proxy.process.poll() is None, "the proxy ended during the faults")
        checks.expect(proxy.stop() == 0, "the proxy did not stop cleanly")


def faults_under_load(checks, proxy, root, work, origin_port, approved, database, saved, error_log):
    """Each fault of the dispatch database in turn, met by an approved upload."""
    sequence = [0]

    def mark():
        return os.path.getsize(error_log)

    def check(step, expected_status, expected_rule, expected_line, since=0):
        sequence[0] += 1
        path = "/up/fault-%d" % sequence[0]
        status = proxy.upload(origin_port, path, "approved.bin", approved)
        checks.expect(status == expected_status, "%s: the approved file got %s, not %s" %
                      (step, status, expected_status))
        if expected_rule:
            decision = last_decision(os.path.join(root, "log", "decisions.jsonl"), path)
            checks.expect(decision.get("rule") == expected_rule, "%s: decision log rule %r, not %r" %
                          (step, decision.get("rule"), expected_rule))
            rules = [rule for record_path, rule in audit_records(root) if record_path == path]
            checks.expect(rules == [expected_rule], "%s: audit record rules %r, not [%r]" %
                          (step, rules, expected_rule))
        if expected_line:
            with open(error_log) as log:
                said = log.read()[since:]
            checks.expect(said.count(expected_line) == 1, "%s: %r said %d times in\n%s" %
                          (step, expected_line, said.count(expected_line), said))
        print("%s: %s, %s" % (step, status, expected_rule or "passed"))

    def set_aside():
        shutil.copyfile(database, saved)

    def restore():
        os.replace(saved, database)
        check("restored", 200, "fingerprint known", None)

    check("intact", 200, "fingerprint known", None)
    checks.expect(proxy.metric("vorn_dispatch_approvals") == "2", "approvals: %s" % proxy.metric("vorn_dispatch_approvals"))
    set_aside()
    os.remove(database)
    check("removed", 403, "dispatch database missing", "is missing: every file")
    check("still removed", 403, "dispatch database missing", "is missing: every file")
    checks.expect(proxy.metric("vorn_dispatch_approvals") == "0", "approvals when removed: %s" %
                  proxy.metric("vorn_dispatch_approvals"))
    refused = proxy.metric('vorn_judged_requests_total{verdict="forbidden",rule="dispatch database missing"}')
    checks.expect(refused is not None and int(refused) >= 2, "refusals of the missing database counted: %s" % refused)
    restore()
    with open(error_log) as log:
        checks.expect("answers again" in log.read(), "back: not said")

    set_aside()
    since = mark()
    os.truncate(database, 0)
    check("truncated", 403, "dispatch database unreadable", "was truncated: opened afresh", since)
    restore()

    set_aside()
    since = mark()
    with open(database, "r+b") as file:
        file.write(b"\x5a" * 100)
    check("corrupted", 403, "dispatch database unreadable", "(file is not a database)", since)
    restore()

    other = os.path.join(work, "other.db")
    shutil.copyfile(database, other)
    replacement = sqlite3.connect(other)
    with replacement:
        replacement.execute("DELETE FROM fingerprints")
    replacement.close()  # its log written into it
    set_aside()
    since = mark()
    os.replace(other, database)
    check("replaced by another", 403, "fingerprint unknown", "was replaced: opened afresh", since)
    restore()

    # A copy in the rollback journal mode, which another process can lock
    # against readers, replaces it; then another process holds it.
    rollback = os.path.join(work, "rollback.db")
    shutil.copyfile(database, rollback)
    copy = sqlite3.connect(rollback)
    copy.execute("PRAGMA journal_mode=DELETE")
    copy.close()
    set_aside()
    os.replace(rollback, database)
    check("rollback journal copy", 200, "fingerprint known", None)
    holder = sqlite3.connect(database, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    started = time.monotonic()
    check("locked", 403, "dispatch database busy", "is locked by another process", mark())
    waited = time.monotonic() - started
    holder.execute("COMMIT")
    holder.close()
    print("locked: answered after %.0f ms" % (waited * 1000))
    checks.expect(waited < 2.0, "locked: the answer took %.1f s" % waited)
    restore()


def start_checks(checks, vorn_host, work):
    """Without a dispatch database the proxy says so and refuses to start, unless told."""
    root = os.path.join(work, "bare")
    subprocess.run([vorn_host, "init", root], check=True, stdout=subprocess.DEVNULL)
    os.remove(os.path.join(root, "base", "dlp", "dispatch.db"))
    done = subprocess.run([vorn_host, "proxy", "--root", root, "--listen", "127.0.0.1:0"],
                          capture_output=True, text=True, timeout=STEP_TIMEOUT)
    checks.expect(done.returncode == 2, "a missing dispatch database: exit %d" % done.returncode)
    checks.expect("dispatch database" in done.stderr and "is missing" in done.stderr, done.stderr)
    checks.expect(not os.path.exists(os.path.join(root, "base", "dlp", "dispatch.db")), "the database was made")
    proxy = Proxy(vorn_host, root, os.path.join(work, "bare.err"), "--allow-empty-dispatch")
    checks.expect(proxy.stop() == 0, "--allow-empty-dispatch: the proxy did not run")


def main():
    vorn_host = sys.argv[1]
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="vorn-durability-") as work:
        root = os.path.join(work, "root")
        subprocess.run([vorn_host, "init", root], check=True, stdout=subprocess.DEVNULL)
        generator = random.Random(7)
        approved_small = bytes(generator.getrandbits(8) for _ in range(3000))
        approved_large = bytes(generator.getrandbits(8) for _ in range(1 << 20))
        unknown = bytes(generator.getrandbits(8) for _ in range(2000))
        for name, content in (("small", approved_small), ("large", approved_large)):
            with open(os.path.join(work, name), "wb") as file:
                file.write(content)
        subprocess.run([vorn_host, "approve", os.path.join(work, "small"), os.path.join(work, "large"),
                        "--root", root], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        origin = Origin()
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        files = [("small", approved_small, 200), ("large", approved_large, 200), ("unknown", unknown, 403)]
        start_checks(checks, vorn_host, work)
        kill_rounds(checks, vorn_host, root, work, origin.server_address[1], files)
        dispatch_faults(checks, vorn_host, root, work, origin.server_address[1], approved_small, unknown)
        origin.shutdown()
    if checks.failures:
        print("%d checks failed" % checks.failures)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
