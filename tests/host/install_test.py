#!/usr/bin/env python3
"""cmake --install as an administrator runs it: the program, the module, the
framework libraries, the manual page, the systemd unit and the service user
land under the prefix; the installed program finds its module and framework
there (not in the build tree), lays out the service's root with
init --system and judges on it; the unit passes systemd-analyze verify.

Usage: install_test.py BUILD_DIR"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(arguments, **options):
    return subprocess.run(arguments, capture_output=True, text=True, errors="replace", **options)


def verify_staged_install(build, scratch):
    """A DESTDIR install (a package's staging tree) names the final paths in
    its units, never the staging directory, and the units verify once the
    tree is in place: here the staged /usr/local mounted over /usr/local in a
    mount namespace of this test's own."""
    stage = os.path.join(scratch, "stage")
    staged = run(["cmake", "--install", build, "--prefix", "/usr/local"], env={**os.environ, "DESTDIR": stage})
    check(staged.returncode == 0, "DESTDIR install failed: " + staged.stderr)
    system = os.path.join(stage, "usr", "local", "lib", "systemd", "system")
    for command in ("proxy", "icap"):
        path = os.path.join(system, "vorn-host-%s.service" % command)
        text = open(path).read() if os.path.isfile(path) else ""
        check("ExecStart=/usr/local/bin/vorn-host " + command in text and stage not in text,
              "the staged %s unit does not name /usr/local/bin/vorn-host: %s" % (command, text))
    if os.geteuid() != 0 or run(["unshare", "--mount", "--propagation", "private", "true"]).returncode != 0:
        print("no mount namespace here: the staged units are not verified in place")
        return
    units = " ".join("/usr/local/lib/systemd/system/vorn-host-%s.service" % c for c in ("proxy", "icap"))
    verified = run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "mount --bind '%s' /usr/local && systemd-analyze verify --man=no %s" %
                    (os.path.join(stage, "usr", "local"), units)])
    check(verified.returncode == 0 and verified.stderr.strip() == "",
          "systemd-analyze verify of the staged units in place: " + verified.stdout + verified.stderr)


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vorn-install-test-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        installed = run(["cmake", "--install", build, "--prefix", prefix])
        check(installed.returncode == 0, "cmake --install failed: " + installed.stderr)
        libdirs = [d for d in ("lib", "lib64", "lib/x86_64-linux-gnu") if os.path.isdir(os.path.join(prefix, d, "vorn-host"))]
        check(len(libdirs) == 1, "no lib/vorn-host under the prefix")
        libdir = libdirs[0] if libdirs else "lib"
        for path in ["bin/vorn-host", libdir + "/vorn-host/libVornWebFlowOutFileCtrl.so",
                     libdir + "/vorn-host/framework/datamonplugin.ext", libdir + "/vorn-host/framework/DispatchDB.dll",
                     libdir + "/vorn-host/framework/module.framework.external", "share/man/man1/vorn-host.1",
                     "lib/systemd/system/vorn-host-proxy.service", "lib/systemd/system/vorn-host-icap.service",
                     "lib/systemd/system/vorn-host-transparent.service", "lib/sysusers.d/vorn-host.conf"]:
            check(os.path.isfile(os.path.join(prefix, path)), "not installed: " + path)

        program = os.path.join(prefix, "bin", "vorn-host")
        units = {command: os.path.join(prefix, "lib", "systemd", "system", "vorn-host-%s.service" % command)
                 for command in ("proxy", "icap")}
        for command, unit in units.items():
            text = open(unit).read() if os.path.isfile(unit) else ""
            check("ExecStart=" + program + " " + command + " --root /var/lib/vorn-host" in text,
                  "the %s unit does not start %s" % (command, program))
            for setting in ["User=vorn-host", "NoNewPrivileges=yes", "ProtectSystem=strict",
                            "ReadWritePaths=/var/lib/vorn-host", "ExecReload=/bin/kill -HUP $MAINPID"]:
                check(setting in text, "the %s unit lacks %s" % (command, setting))

        transparent = os.path.join(prefix, "lib", "systemd", "system", "vorn-host-transparent.service")
        text = open(transparent).read() if os.path.isfile(transparent) else ""
        for setting in ["ExecStartPre=+" + program + " transparent --install --root /var/lib/vorn-host",
                        "ExecStart=" + program + " proxy --transparent --root /var/lib/vorn-host",
                        "exec " + program + " transparent --remove --root /var/lib/vorn-host",
                        "AmbientCapabilities=CAP_NET_ADMIN", "User=vorn-host", "NoNewPrivileges=yes"]:
            check(setting in text, "the transparent unit lacks " + setting)
        units["transparent"] = transparent

        version = run([program, "--version"])
        check(version.returncode == 0 and version.stdout.startswith("vorn-host "), "--version: " + version.stdout)
        config, state = os.path.join(scratch, "etc"), os.path.join(scratch, "var")
        # Without the service's user, nothing is written; with a user, the root is its.
        absent = run([program, "init", "--system", "--config-dir", config, "--state-dir", state,
                      "--user", "vorn-host-no-such-user"])
        check(absent.returncode == 1 and "no user vorn-host-no-such-user" in absent.stderr,
              "init --system without its user: %d %s" % (absent.returncode, absent.stderr))
        check(not os.path.exists(state), "init --system without its user wrote " + state)
        user = pwd.getpwuid(os.getuid()).pw_name
        init = run([program, "init", "--system", "--config-dir", config, "--state-dir", state, "--user", user])
        check(init.returncode == 0, "init --system: " + init.stderr)
        check("kept" not in init.stdout, "a fresh init --system kept something: " + init.stdout)
        check(os.path.islink(os.path.join(state, "framework.ini")), "the root's framework.ini is no link")
        check(os.path.isfile(os.path.join(config, "policy.json")), "no policy in the configuration directory")
        check(os.path.isfile(os.path.join(state, "base/dlp/x86/DispatchDB.dll.sig")), "the engine is not signed")
        judged = run([program, "run", "--root", state], env={**os.environ, "TMPDIR": scratch})
        check(judged.returncode == 0, "run on the service's root: " + judged.stderr)
        check("module:          " + os.path.join(prefix, libdir, "vorn-host") in judged.stdout,
              "the installed program does not load the installed module:\n" + judged.stdout)
        check("capability mask: 12307" in judged.stdout, "run: " + judged.stdout)
        check("is refused" not in judged.stderr, "the engine is refused: " + judged.stderr)

        if shutil.which("systemd-analyze") is None:
            print("systemd-analyze not installed: the unit is not verified")
        else:
            for unit in units.values():
                verified = run(["systemd-analyze", "verify", "--man=no", unit])
                check(verified.returncode == 0 and verified.stderr.strip() == "",
                      "systemd-analyze verify: " + verified.stdout + verified.stderr)
            verify_staged_install(build, scratch)

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
