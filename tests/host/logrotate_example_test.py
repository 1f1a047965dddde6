#!/usr/bin/env python3
"""The logrotate example of host/README.md, as an administrator installs it,
against a running vorn-host proxy: the shipped file (host/vorn_host/service/
vorn-host.logrotate) is the README's block, logrotate reads it, and a forced
rotation (its paths moved to a temporary root, its reload a SIGHUP to the
proxy) leaves the decision log, the access log and the module's log each
started anew, the next request written to the new files.

Usage: logrotate_example_test.py VORN_HOST SOURCE_DIR"""

import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.request

SKIP = 77
LOGS = ["decisions.jsonl", "access.jsonl", "VornWebFlowOutFileCtrl.log"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


class Origin(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *arguments):
        pass


def upload(proxy_port, origin_port, name):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % proxy_port}))
    request = urllib.request.Request("http://127.0.0.1:%d/%s" % (origin_port, name), data=b"the secret plan\n",
                                     method="PUT", headers={"Content-Type": "application/octet-stream"})
    try:
        return opener.open(request, timeout=10).status
    except urllib.error.HTTPError as refused:
        return refused.code


def readme_block(source):
    text = open(os.path.join(source, "host", "README.md")).read()
    found = re.search(r"\n((?:    .*\n)*    /var/lib/vorn-host/log/decisions\.jsonl .*\{\n(?:    .*\n)*?    \}\n)", text)
    return "".join(line[4:] + "\n" for line in found.group(1).splitlines()) if found else ""


def main():
    program, source = sys.argv[1], sys.argv[2]
    shipped = open(os.path.join(source, "host", "vorn_host", "service", "vorn-host.logrotate")).read()
    check(readme_block(source) == shipped, "host/README.md's logrotate block is not the shipped file")
    if shutil.which("logrotate") is None:
        print("logrotate not installed: the example is not run")
        return SKIP if not failures else 1

    with tempfile.TemporaryDirectory(prefix="vorn-logrotate-test-") as scratch:
        root = os.path.join(scratch, "root")
        subprocess.run([program, "init", root], check=True, capture_output=True)
        with open(os.path.join(root, "framework.ini"), "a") as settings:
            settings.write("access=true\n")  # the last section is [log]
        origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        proxy = subprocess.Popen([program, "proxy", "--root", root, "--listen", "127.0.0.1:0"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
        try:
            port = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", proxy.stdout.readline()).group(1))
            check(upload(port, origin.server_port, "before.docx") == 403, "the first upload was not refused")
            config = os.path.join(scratch, "vorn-host.logrotate")
            rewritten = shipped.replace("/var/lib/vorn-host", root)
            rewritten = re.sub(r"(postrotate\n)(?:.*\n)*?(\s*endscript)", r"\1        kill -HUP %d\n\2" % proxy.pid,
                               rewritten)
            open(config, "w").write(rewritten)
            rotated = subprocess.run(["logrotate", "-f", "-s", os.path.join(scratch, "state"), config],
                                     capture_output=True, text=True)
            check(rotated.returncode == 0, "logrotate failed: " + rotated.stderr)
            for line in proxy.stdout:  # the SIGHUP's policy line: the logs are reopened by then
                if "result=unchanged" in line:
                    break
            check(upload(port, origin.server_port, "after.docx") == 403, "the second upload was not refused")
        finally:
            proxy.terminate()
            proxy.wait(timeout=20)
            origin.shutdown()
        for name in LOGS:
            path = os.path.join(root, "log", name)
            current = open(path, errors="replace").read() if os.path.exists(path) else ""
            check("after.docx" in current and "before.docx" not in current, name + " was not started anew")
            check(os.path.exists(path + ".1.gz"), name + " was not rotated to " + name + ".1.gz")

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
