#!/usr/bin/env python3
"""Resumable uploads through `vorn-host proxy`, sent by curl piece by piece
to a loopback origin that records every byte it receives: tus 1.0 (a
creation POST, or a creation carrying the first bytes, then PATCH pieces at
their Upload-Offset) and Content-Range sequences on PUT and POST. A file the
dispatch database does not know is refused at its first piece and no byte of
it reaches the origin; an approved one (`vorn-host approve`) reaches it byte
for byte. Broken sequences of the approved file (a piece at a wrong offset,
pieces out of order, a range past its total) are refused from the piece that
breaks them on, and the origin gets nothing of that piece or any later one.
Two uploads interleaved piece by piece, one client's, are collected side by
side: the unknown one refused, the approved one passing whole.

Usage: resumable_upload_e2e_test.py VORN_HOST
Without curl the test is skipped with one line (exit 77)."""

import base64
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_client_upload_test as clients  # noqa: E402
from upload_coverage_e2e_test import RecordingOrigin, markers  # noqa: E402

FILE_SIZE = 200000
CUTS = [0, 50000, 120000, FILE_SIZE]  # the pieces: the head, past the first 64 KiB, the rest
REFUSED, PASSES = 403, 200


def pieces(content):
    return [(CUTS[i], content[CUTS[i]:CUTS[i + 1]]) for i in range(len(CUTS) - 1)]


def tus_creation(data=None):
    fields = ["Tus-Resumable: 1.0.0", "Upload-Length: %d" % FILE_SIZE,
              "Upload-Metadata: filename %s,filetype %s" % (base64.b64encode(b"report.pdf").decode(),
                                                            base64.b64encode(b"application/pdf").decode())]
    if data is not None:
        fields.append("Content-Type: application/offset+octet-stream")
    return "POST", "/files/", fields, data


def tus_patch(target, offset, data):
    return "PATCH", target, ["Tus-Resumable: 1.0.0", "Upload-Offset: %d" % offset,
                             "Content-Type: application/offset+octet-stream"], data


def ranged(method, target, first, data, total=FILE_SIZE):
    return method, target, ["Content-Range: bytes %d-%d/%d" % (first, first + len(data) - 1, total)], data


def tus(target):
    return lambda content: [tus_creation()] + [tus_patch(target, o, d) for o, d in pieces(content)]


def tus_with_upload(target):
    def requests(content):
        (_, head), *rest = pieces(content)
        return [tus_creation(head)] + [tus_patch(target, o, d) for o, d in rest]
    return requests


def range_sequence(method, target):
    return lambda content: [ranged(method, target, o, d) for o, d in pieces(content)]


def swapped(requests_of, first, second):
    def requests(content):
        requests = requests_of(content)
        requests[first], requests[second] = requests[second], requests[first]
        return requests
    return requests


def tus_wrong_offset(target):
    def requests(content):
        (o0, d0), (o1, d1), (o2, d2) = pieces(content)
        return [tus_creation(), tus_patch(target, o0, d0), tus_patch(target, o1 + 100, d1),
                tus_patch(target, o1, d1), tus_patch(target, o2, d2)]
    return requests


def range_past_total(method, target):
    def requests(content):
        (o0, d0), (o1, d1), (o2, d2) = pieces(content)
        return [ranged(method, target, o0, d0), ranged(method, target, o1, d1),
                ranged(method, target, o2, d2 + b"extra", FILE_SIZE)]
    return requests


# name, requests of the file, the approved file's statuses (None: all pass)
SHAPES = [
    ("tus", tus("/files/tus-SUFFIX"), None),
    ("tus-creation-with-upload", tus_with_upload("/files/twu-SUFFIX"), None),
    ("content-range-put", range_sequence("PUT", "/upload/report-SUFFIX.pdf?upload_id=1"), None),
    ("content-range-post", range_sequence("POST", "/upload/post-SUFFIX?upload_id=2"), None),
    ("tus-wrong-offset", tus_wrong_offset("/files/wrong-SUFFIX"), [PASSES, PASSES, REFUSED, REFUSED, REFUSED]),
    ("tus-out-of-order", swapped(tus("/files/order-SUFFIX"), 2, 3), [PASSES, PASSES, REFUSED, REFUSED]),
    ("content-range-out-of-order", swapped(range_sequence("PUT", "/upload/order-SUFFIX.pdf"), 1, 2),
     [PASSES, REFUSED, REFUSED]),
    ("content-range-past-total", range_past_total("PUT", "/upload/past-SUFFIX.pdf"), [PASSES, PASSES, REFUSED]),
]


def send_with_curl(proxy_port, origin_port, work, method, target, fields, data):
    """One request by curl through the proxy; its HTTP status (0 when none)."""
    arguments = [clients.require("curl"), "-s", "-o", "/dev/null", "-w", "%{http_code}", "--proxy",
                 "http://127.0.0.1:%d" % proxy_port, "-X", method, "-H", "Expect:"]
    for field in fields:
        arguments += ["-H", field]
    if data is not None:
        path = os.path.join(work, "piece")
        with open(path, "wb") as f:
            f.write(data)
        arguments += ["--data-binary", "@" + path]
        if not any(f.lower().startswith("content-type:") for f in fields):
            arguments += ["-H", "Content-Type:"]
    done = clients.run(arguments + ["http://127.0.0.1:%d%s" % (origin_port, target)])
    return int(done.stdout or 0)


def run_shape(name, requests_of, approved_statuses, proxy_port, origin, work, files, checks):
    for kind, content in files.items():
        requests = requests_of(content)
        requests = [(m, t.replace("SUFFIX", kind), f, d) for m, t, f, d in requests]
        since = origin.mark()
        statuses = [send_with_curl(proxy_port, origin.port, work, *request) for request in requests]
        targets = list(dict.fromkeys(target for _, target, _, _ in requests))  # in the order first sent
        received = b"".join(origin.uploads.get(t, b"") for t in targets)
        if kind == "unknown":
            expected = [REFUSED] * len(requests)
            if requests[0][3] is None:
                expected[0] = PASSES  # a creation without bytes carries nothing to judge
            ok = statuses == expected and not origin.holds_any(markers(content), since)
        elif approved_statuses is None:
            ok = all(s == PASSES for s in statuses) and received == content
        else:
            passed = [d for (_, _, _, d), s in zip(requests, statuses) if s == PASSES and d]
            refused = [d for (_, _, _, d), s in zip(requests, statuses) if s != PASSES and d]
            leaked = any(origin.holds_any([d[-48:]], since) for d in refused if d not in passed)
            ok = statuses == approved_statuses and not leaked
        print("%-28s %-9s %-28s %s" % (name, kind, "/".join(map(str, statuses)),
                                       "ok" if ok else "<-- FAILED"))
        checks.expect(ok, "%s, %s file: statuses %s" % (name, kind, statuses))
    checks.judged += 1


def interleave(first, second):
    """first[0], second[0], first[1], ...: sequences of one length."""
    return [request for pair in zip(first, second) for request in pair]


INTERLEAVED = [
    ("tus-interleaved", tus("/files/mixed-SUFFIX")),
    ("content-range-interleaved", range_sequence("PUT", "/upload/mixed-SUFFIX.pdf?upload_id=3")),
]


def run_interleaved(name, requests_of, proxy_port, origin, work, files, checks):
    """The approved and the unknown file's requests alternating, the approved
    file's first: a collection kept one at a time would have the unknown one
    abandon it."""
    sequences = {kind: [(m, t.replace("SUFFIX", kind), f, d) for m, t, f, d in requests_of(content)]
                 for kind, content in files.items()}
    since = origin.mark()
    sent = [send_with_curl(proxy_port, origin.port, work, *request)
            for request in interleave(sequences["approved"], sequences["unknown"])]
    statuses = {"approved": sent[0::2], "unknown": sent[1::2]}
    approved_targets = list(dict.fromkeys(t for _, t, _, d in sequences["approved"] if d is not None))
    received = b"".join(origin.uploads.get(t, b"") for t in approved_targets)
    unknown_expected = [PASSES if d is None else REFUSED for _, _, _, d in sequences["unknown"]]
    ok = (statuses["unknown"] == unknown_expected and all(s == PASSES for s in statuses["approved"]) and
          received == files["approved"] and not origin.holds_any(markers(files["unknown"]), since))
    print("%-28s %-9s %-28s %s" % (name, "both", " ".join("/".join(map(str, statuses[k])) for k in sequences),
                                   "ok" if ok else "<-- FAILED"))
    checks.expect(ok, "%s: statuses %s" % (name, statuses))
    checks.judged += 1


def main():
    vorn_host = sys.argv[1]
    if shutil.which("curl") is None:
        print("curl is not installed: skipped")
        return 77
    work = tempfile.mkdtemp(prefix="vorn-resumable-")
    root = os.path.join(work, "root")
    files = clients.unknown_and_approved(work, FILE_SIZE)
    clients.init_approving(vorn_host, root, os.path.join(work, "approved.pdf"))
    origin = RecordingOrigin()
    proxy, proxy_port = clients.start_proxy(vorn_host, root)
    checks = clients.Checks()
    try:
        for name, requests_of, approved_statuses in SHAPES:
            run_shape(name, requests_of, approved_statuses, proxy_port, origin, work, files, checks)
        for name, requests_of in INTERLEAVED:
            run_interleaved(name, requests_of, proxy_port, origin, work, files, checks)
    finally:
        proxy.terminate()
        proxy.wait(timeout=10)
        origin.close()
        shutil.rmtree(work, ignore_errors=True)
    for failure in checks.failures:
        print("FAILED:", failure)
    print("resumable uploads: %d shapes through the proxy, %s" % (checks.judged,
                                                                  "passed" if not checks.failures else "failed"))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
