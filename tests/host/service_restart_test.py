#!/usr/bin/env python3
"""The restart logic of the shipped units (Restart=, RestartPreventExitStatus=
of host/vorn_host/service/vorn-host.service.in) against what vorn-host proxy
and vorn-host icap exit with: every usage or configuration error (a refused
option, framework.ini or policy, a listen address without --allow, a [tls]
setting that cannot be used) exits with a code the unit does not restart on,
so that it is not started again in a loop; a failure that may pass (the port
taken) exits with one it restarts on.

Usage: service_restart_test.py VORN_HOST UNIT_TEMPLATE"""

import os
import re
import socket
import subprocess
import sys
import tempfile

STEP_TIMEOUT = 60  # seconds one start may take; every case fails at start


def unit_restart_rules(template):
    """Restart= and the RestartPreventExitStatus= codes of the unit."""
    text = open(template, encoding="utf-8").read()
    restart = re.search(r"(?m)^Restart=(\S+)$", text)
    prevent = re.search(r"(?m)^RestartPreventExitStatus=(.+)$", text)
    return (restart.group(1) if restart else "no",
            {int(code) for code in prevent.group(1).split()} if prevent else set())


def restarts(rule, prevented, exit_code):
    """What systemd does when the main process exits with `exit_code`."""
    if exit_code in prevented:
        return False
    if rule == "always":
        return True
    if rule in ("on-failure", "on-abnormal") and exit_code != 0:
        return rule == "on-failure"
    return False


def appended(root, name, text):
    with open(os.path.join(root, name), "a", encoding="utf-8") as f:
        f.write(text)


def replaced(root, name, old, new):
    path = os.path.join(root, name)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert old in text, old + " not in " + path
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))


def main():
    program, template = sys.argv[1], sys.argv[2]
    rule, prevented = unit_restart_rules(template)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vorn-restart-test-") as scratch:
        environment = {**os.environ, "TMPDIR": scratch, "VORN_COMMON_APPDATA": os.path.join(scratch, "appdata"),
                       "XDG_DATA_HOME": os.path.join(scratch, "data")}
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        taken_port = str(taken.getsockname()[1])

        def fresh_root(name, change=None):
            root = os.path.join(scratch, name)
            subprocess.run([program, "init", root], check=True, capture_output=True, env=environment)
            if change:
                change(root)
            return root

        # (title, command after the root, how the root is changed, restarted by the unit)
        cases = [
            ("proxy on all addresses without --allow", ["proxy", "--listen", "0.0.0.0:0"], None, False),
            ("icap on all addresses without --allow", ["icap", "--listen", "0.0.0.0:0"], None, False),
            ("an unknown option", ["proxy", "--listen", "127.0.0.1:0", "--intercept"], None, False),
            ("a metrics address that is no IP address", ["icap", "--listen", "127.0.0.1:0", "--metrics", "metrics:9000"],
             None, False),
            ("a misspelt framework.ini key", ["proxy", "--listen", "127.0.0.1:0"],
             lambda root: appended(root, "framework.ini", "[proxy]\nmax_conections=10\n"), False),
            ("a bad [tls] value", ["proxy", "--listen", "127.0.0.1:0"],
             lambda root: replaced(root, "framework.ini", "intercept=false", "intercept=maybe"), False),
            ("a [tls] CA file that is not there", ["proxy", "--listen", "127.0.0.1:0", "--intercept-tls"],
             lambda root: replaced(root, "framework.ini", "upstream_ca_file=\n", "upstream_ca_file=no-such.pem\n"),
             False),
            ("a [proxy] limit out of range", ["proxy", "--listen", "127.0.0.1:0"],
             lambda root: appended(root, "framework.ini", "[proxy]\nmax_header_bytes=10\n"), False),
            ("a refused policy", ["icap", "--listen", "127.0.0.1:0"],
             lambda root: appended(root, "base/policy.json", "}"), False),
            ("the port taken", ["proxy", "--listen", "127.0.0.1:" + taken_port], None, True),
        ]
        for index, (title, command, change, restarted) in enumerate(cases):
            root = fresh_root("root%d" % index, change)
            try:
                ended = subprocess.run([program] + command + ["--root", root], capture_output=True, text=True,
                                       errors="replace", timeout=STEP_TIMEOUT, env=environment)
            except subprocess.TimeoutExpired:
                failures.append("%s: still running after %d s" % (title, STEP_TIMEOUT))
                continue
            if ended.returncode == 0 or not ended.stderr.startswith("vorn-host: "):
                failures.append("%s: exit code %d, no vorn-host: line: %s" % (title, ended.returncode, ended.stderr))
            if restarts(rule, prevented, ended.returncode) != restarted:
                failures.append("%s: exit code %d, which the unit (Restart=%s, RestartPreventExitStatus=%s) %s" %
                                (title, ended.returncode, rule, " ".join(map(str, sorted(prevented))),
                                 "does not restart" if restarted else "restarts in a loop") +
                                "\n  " + ended.stderr.strip().replace("\n", "\n  "))
            print("%-40s exit %d: %s" % (title, ended.returncode, ended.stderr.splitlines()[0] if ended.stderr else ""))
        taken.close()
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
