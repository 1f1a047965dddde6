#!/usr/bin/env python3
"""The commands of README.md and host/README.md, run as a new administrator
would type them: every indented or fenced code block whose first word is a
shell command is extracted from the Markdown, and its lines run in order in
one shell per README, on a fresh HOME, with the vorn-host of this build
first on PATH, in network and mount namespaces of the test's own (loopback
only; /srv a scratch file system), so that the documented fixed ports
(3128, 8080, 1344) and paths are free, and as a user without privileges
(nobody, when the test runs as root), so that a command that would change
the system fails instead. A serving command (`vorn-host proxy`,
`icap`, `origin`) runs in the background until the end, as it would in a
terminal of its own; one whose port a running one holds replaces it, one
already running is not started twice.

A curl line must get the HTTP status its comment begins with (`# 403: ...`),
or one of 2xx when the comment names none.

A block or a line that cannot run here is marked in the Markdown, just before
the block, with an HTML comment that the rendered page does not show:

    <!-- docs-test: skip: REASON -->              the next code block
    <!-- docs-test: skip "TEXT": REASON -->       its lines that contain TEXT

Every other command line must exit 0; a failure names the README and the
line and shows what the line printed.

Usage: readme_commands_test.py VORN_HOST README...
Exits 77 (skipped) when namespaces cannot be made here."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

LINE_TIMEOUT = 60    # seconds one command line may take
LISTEN_TIMEOUT = 20  # seconds a serving command may take to say it listens
COMMAND_WORD = re.compile(
    r"^(vorn-host|curl|echo|printf|export|mkdir|rm|cp|mv|cat|ls|sudo|openssl|chown|chmod|systemctl|cmake|ninja|"
    r"ctest|certutil|man|git|python3|[\w./-]+\.(sh|py)|build(-\w+)?/\S+|[A-Za-z_][A-Za-z0-9_]*=\S*)$")
MARKER = re.compile(r"<!--\s*docs-test:\s*skip(?:\s+\"([^\"]+)\")?\s*:\s*(.+?)\s*-->")
SERVING = re.compile(r"^vorn-host\s+(proxy|icap|origin)\b")
DEFAULT_PORTS = {"proxy": "3128", "icap": "1344", "origin": "8080"}


class Block:
    def __init__(self, readme, line, lines, skip_block, skip_texts):
        self.readme, self.line, self.lines = readme, line, lines
        self.skip_block, self.skip_texts = skip_block, skip_texts


def code_blocks(path, base):
    """Every code block of the Markdown file with the skip markers before it."""
    text = open(path, encoding="utf-8").read().split("\n")
    blocks, markers, i = [], [], 0
    while i < len(text):
        line = text[i]
        marker = MARKER.search(line)
        if marker:
            markers.append(marker.groups())
            i += 1
            continue
        if line.startswith("```"):
            start, body = i + 1, []
            i += 1
            while i < len(text) and not text[i].startswith("```"):
                body.append(text[i])
                i += 1
            blocks.append((start + 1, body, markers))
            markers, i = [], i + 1
            continue
        if line.startswith("    ") and (i == 0 or text[i - 1].strip() == "" or MARKER.search(text[i - 1])):
            start, body = i, []
            while i < len(text) and (text[i].startswith("    ") or
                                     (text[i].strip() == "" and i + 1 < len(text) and text[i + 1].startswith("    "))):
                body.append(text[i][4:])
                i += 1
            blocks.append((start + 1, body, markers))
            markers = []
            continue
        if line.strip() and not line.startswith("<!--"):
            markers = []
        i += 1
    result = []
    for start, body, found in blocks:
        first = next((line.split()[0] for line in body if line.strip()), "")
        if not COMMAND_WORD.match(first):
            continue
        skip_block = next((reason for text, reason in found if text is None), None)
        skip_texts = [(text, reason) for text, reason in found if text is not None]
        result.append(Block(path, start, body, skip_block, skip_texts))
        result[-1].place = os.path.relpath(path, base)
    return result


def command_lines(block):
    """(line number, command) for each command of the block, continuation lines joined."""
    commands, pending, pending_line = [], "", 0
    for offset, line in enumerate(block.lines):
        if not pending:
            pending_line = block.line + offset
        if line.rstrip().endswith("\\"):
            pending += line.rstrip()[:-1] + " "
            continue
        pending += line
        if pending.strip():
            commands.append((pending_line, pending.strip()))
        pending = ""
    return commands


def without_comment(command):
    """The command without a trailing `# comment` and a trailing '&'; whether it had the '&'."""
    stripped = command
    for match in re.finditer(r"\s#", command):
        try:
            shlex.split(command[:match.start()])
        except ValueError:
            continue  # the '#' is inside quotes
        stripped = command[:match.start()].rstrip()
        break
    background = stripped.endswith("&") and not stripped.endswith("&&")
    return (stripped[:-1].rstrip() if background else stripped), background


def service_port(command):
    kind = SERVING.match(command).group(1)
    listen = re.search(r"--listen[ =](\S+)", command)
    port = re.search(r"--port[ =](\S+)", command)
    if listen:
        return listen.group(1).rsplit(":", 1)[-1]
    if port:
        return port.group(1)
    return DEFAULT_PORTS[kind]


def shell_script(blocks, scratch):
    """One bash script running every command line, reporting each one's outcome."""
    out = ["set -u", "declare -A service_pid service_command",
           "stop_service() { kill \"${service_pid[$1]}\" 2>/dev/null; wait \"${service_pid[$1]}\" 2>/dev/null; "
           "unset 'service_pid[$1]' 'service_command[$1]'; }",
           "trap 'for p in \"${!service_pid[@]}\"; do stop_service \"$p\"; done' EXIT"]
    count = 0
    for block in blocks:
        for line, command in command_lines(block):
            place = "%s:%d" % (block.place, line)
            reason = block.skip_block or next((r for text, r in block.skip_texts if text in command), None)
            if reason:
                out.append("echo %s" % shlex.quote("@@skip %s %s -- %s" % (place, command, reason)))
                continue
            count += 1
            log = os.path.join(scratch, "line-%d.log" % count)
            body, background = without_comment(command)
            if SERVING.match(body) and "--print-squid-conf" not in body:
                port = service_port(body)
                out.append(
                    "if [ \"${service_command[%s]:-}\" = %s ]; then echo %s; else\n"
                    "  [ -n \"${service_pid[%s]:-}\" ] && stop_service %s\n"
                    "  ( eval exec %s ) > %s 2>&1 &\n"
                    "  service_pid[%s]=$!; service_command[%s]=%s\n"
                    "  for i in $(seq %d); do grep -q ' listening ' %s && break; sleep 0.1; done\n"
                    "  if grep -q ' listening ' %s; then echo %s; else echo %s; cat %s; fi\n"
                    "fi" % (port, shlex.quote(body), shlex.quote("@@ok %s %s (running already)" % (place, command)),
                            port, port, shlex.quote(body), shlex.quote(log), port, port, shlex.quote(body),
                            LISTEN_TIMEOUT * 10, shlex.quote(log), shlex.quote(log),
                            shlex.quote("@@ok %s %s" % (place, command)),
                            shlex.quote("@@fail %s %s: never listened" % (place, command)), shlex.quote(log)))
                continue
            if background:
                out.append("( eval %s ) > %s 2>&1 &" % (shlex.quote(body), shlex.quote(log)))
                out.append("echo %s" % shlex.quote("@@ok %s %s" % (place, command)))
                continue
            if body.startswith("curl "):
                # The HTTP status a curl line's comment names ("# 403: ..."), else a 2xx, is the one it must get.
                named = re.search(r"#\s*(\d{3})\b", command[len(body):])
                expected = named.group(1) if named else "2[0-9][0-9]"
                out.append("eval %s > %s 2>&1 < /dev/null; status=$?" %
                           (shlex.quote(body + " -w '\\n@@status=%{http_code}\\n'"), shlex.quote(log)))
                out.append("code=$(sed -n 's/^@@status=//p' %s | tail -n 1)" % shlex.quote(log))
                out.append("if [ $status -eq 0 ] && ! [[ $code =~ ^%s$ ]]; then status=\"HTTP status $code, not %s\"; fi" %
                           (expected, expected.replace("[0-9][0-9]", "xx")))
            else:
                out.append("eval %s > %s 2>&1 < /dev/null; status=$?" % (shlex.quote(body), shlex.quote(log)))
            out.append("if [ \"$status\" = 0 ]; then echo %s; else echo %s\"$status\"; cat %s; fi" %
                       (shlex.quote("@@ok %s %s" % (place, command)),
                        shlex.quote("@@fail %s %s: exit code " % (place, command)), shlex.quote(log)))
    return "\n".join(out) + "\n"


def namespaces():
    """The unshare command line that works here: as root, network and mount
    namespaces (the commands then run as nobody); otherwise a user namespace
    too. None when neither can be made."""
    for words in (["unshare", "--net", "--mount", "--propagation", "private"],
                  ["unshare", "--user", "--map-root-user", "--net", "--mount", "--propagation", "private"]):
        if words[1] == "--net" and os.geteuid() != 0:
            continue
        if subprocess.run(words + ["true"], capture_output=True).returncode == 0:
            return words
    return None


def main():
    program, readmes = os.path.abspath(sys.argv[1]), sys.argv[2:]
    unshare = namespaces()
    if unshare is None or shutil.which("ip") is None or shutil.which("setpriv") is None:
        print("network and mount namespaces cannot be made here (unshare --net --mount, ip, setpriv): not run")
        return 77
    drop = "setpriv --reuid=nobody --regid=nogroup --clear-groups " if os.geteuid() == 0 else ""
    failures, ran, skipped = [], 0, 0
    for readme in readmes:
        with tempfile.TemporaryDirectory(prefix="vorn-docs-test-") as scratch:
            home, work = os.path.join(scratch, "home"), os.path.join(scratch, "work")
            os.makedirs(home)
            os.makedirs(work)
            script = os.path.join(scratch, "commands.sh")
            with open(script, "w", encoding="utf-8") as f:
                f.write(shell_script(code_blocks(readme, os.path.dirname(os.path.abspath(readmes[0]))), scratch))
            environment = {key: value for key, value in os.environ.items()
                           if not key.startswith(("VORN_", "XDG_", "DISPLAY", "WAYLAND_", "http_", "https_",
                                                  "HTTP_", "HTTPS_", "no_proxy", "NO_PROXY"))}
            environment.update({"HOME": home, "TMPDIR": scratch, "LANG": "C.UTF-8",
                                "PATH": os.path.dirname(program) + os.pathsep + environment.get("PATH", "")})
            if drop:
                shutil.chown(scratch, "nobody", "nogroup")
                for directory in (home, work):
                    shutil.chown(directory, "nobody", "nogroup")
            inside = ("ip link set lo up && mount -t tmpfs -o mode=1777 tmpfs /srv && cd %s && exec %sbash %s" %
                      (shlex.quote(work), drop, shlex.quote(script)))
            try:
                ended = subprocess.run(unshare + ["bash", "-c", inside],
                                       capture_output=True, text=True, errors="replace", env=environment,
                                       timeout=LINE_TIMEOUT * 10)
                output = ended.stdout
            except subprocess.TimeoutExpired as timeout:
                output = (timeout.stdout or b"").decode(errors="replace")
                failures.append("%s: the commands took longer than %d s" % (readme, LINE_TIMEOUT * 10))
            current, last_reason = None, None
            for line in output.splitlines():
                if line.startswith("@@"):
                    last_reason = None if not line.startswith("@@skip ") else last_reason
                if line.startswith("@@ok "):
                    ran += 1
                    current = None
                elif line.startswith("@@skip "):
                    skipped += 1
                    place, reason = line[len("@@skip "):].split(" ", 1)[0], line.rsplit(" -- ", 1)[-1]
                    if reason != last_reason:
                        print("skipped from %s on: %s" % (place, reason))
                    last_reason = reason
                    continue
                elif line.startswith("@@fail "):
                    current = line[len("@@fail "):]
                    failures.append(current)
                elif current is not None:
                    failures[-1] += "\n    " + line
    print("%d documented command lines ran, %d skipped as marked" % (ran, skipped))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
