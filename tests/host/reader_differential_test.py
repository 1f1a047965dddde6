#!/usr/bin/env python3
"""Multipart as server readers read it, against the module: generated bodies
(the shapes where readers and the module part ways, and seeded random edits
of their header bytes) are parsed by the readers at hand (werkzeug, the
reader of Flask and many WSGI servers; python-multipart, Starlette's and
FastAPI's; Python's cgi.FieldStorage; Perl's
CGI.pm, Debian libcgi-pm-perl, which takes a boundary from the body's first
line and finds filename= anywhere; PHP's $_FILES, through php -S on a
loopback port; Rack; npm busboy and formidable, installed into NPM_DIR,
which also store parts by their Content-Type), and every body from which one of them stores a
non-empty file of bytes nobody approved must be refused by the module,
through `vorn-host replay` on a root of `vorn-host init` (nothing approved).

Usage: reader_differential_test.py VORN_HOST NPM_DIR
A reader that is not installed is skipped with one line."""

import atexit
import http.client
import io
import json
import logging
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import warnings

BOUNDARY = "diffB0undary"
SECRET = bytes(random.Random(7).randrange(256) for _ in range(3000))
MUTATIONS = 1500

# Records on standard input: "<type length> <body length>\n<type><body>";
# one line a record on standard output: the sizes of the files CGI.pm stored.
CGI_PM_READER = r"""
use strict; use warnings; use CGI;
binmode STDOUT;
$| = 1;
while (my $line = <STDIN>) {
  my ($tl, $bl) = split ' ', $line;
  my ($type, $body) = ('', '');
  read(STDIN, $type, $tl); read(STDIN, $body, $bl);
  local $ENV{REQUEST_METHOD} = 'POST';
  local $ENV{CONTENT_TYPE} = $type;
  local $ENV{CONTENT_LENGTH} = length $body;
  CGI::initialize_globals();
  my @sizes;
  eval {
    local *STDIN;
    open(STDIN, '<', \$body) or die;
    my $q = CGI->new;
    for my $name ($q->param) {
      for my $fh ($q->upload($name)) {
        next unless defined $fh;
        local $/; my $data = <$fh>; push @sizes, length($data // '');
      }
    }
    1;
  };
  print join(' ', @sizes), "\n";
}
"""


# The same records for Node: one JSON line a record, {"busboy": [...], "formidable": [...]}.
NODE_READERS = r"""
const { Readable } = require("stream");
const fs = require("fs");
const path = require("path");
const os = require("os");
const busboy = require("busboy");
const { formidable } = require("formidable");
const uploadDir = fs.mkdtempSync(path.join(os.tmpdir(), "vorn-readers-"));

function viaBusboy(type, body) {
  return new Promise((resolve) => {
    const sizes = [];
    let parser;
    try { parser = busboy({ headers: { "content-type": type } }); } catch (e) { return resolve(sizes); }
    parser.on("file", (name, stream) => {
      let size = 0;
      stream.on("data", (d) => { size += d.length; });
      stream.on("end", () => sizes.push(size));
    });
    parser.on("close", () => resolve(sizes));
    parser.on("error", () => resolve(sizes));
    parser.end(body);
  });
}

async function viaFormidable(type, body) {
  const request = Readable.from([body]);
  request.headers = { "content-type": type, "content-length": String(body.length) };
  try {
    const [, files] = await formidable({ uploadDir, allowEmptyFiles: true, minFileSize: 0 }).parse(request);
    const sizes = [];
    for (const list of Object.values(files)) for (const file of list) { sizes.push(file.size); fs.rmSync(file.filepath, { force: true }); }
    return sizes;
  } catch (e) { return []; }
}

let pending = Buffer.alloc(0);
let busy = false;
async function drain() {
  if (busy) return;
  busy = true;
  for (;;) {
    const lineEnd = pending.indexOf(10);
    if (lineEnd < 0) break;
    const [typeLength, bodyLength] = pending.subarray(0, lineEnd).toString().split(" ").map(Number);
    if (pending.length < lineEnd + 1 + typeLength + bodyLength) break;
    const type = pending.subarray(lineEnd + 1, lineEnd + 1 + typeLength).toString("latin1");
    const body = Buffer.from(pending.subarray(lineEnd + 1 + typeLength, lineEnd + 1 + typeLength + bodyLength));
    pending = pending.subarray(lineEnd + 1 + typeLength + bodyLength);
    const answer = { busboy: await viaBusboy(type, body), formidable: await viaFormidable(type, body) };
    process.stdout.write(JSON.stringify(answer) + "\n");
  }
  busy = false;
}
process.stdin.on("data", (chunk) => { pending = Buffer.concat([pending, chunk]); drain(); });
process.stdin.on("end", () => fs.rmSync(uploadDir, { recursive: true, force: true }));
"""


def node_readers(npm_dir):
    """busboy and formidable from npm, installed into npm_dir when missing."""
    node, npm = shutil.which("node"), shutil.which("npm")
    modules = os.path.join(npm_dir, "node_modules")
    if not node or not npm:
        print("skipped: busboy and formidable: node or npm not installed")
        return []
    if not all(os.path.isdir(os.path.join(modules, m)) for m in ("busboy", "formidable")):
        os.makedirs(npm_dir, exist_ok=True)
        done = subprocess.run([npm, "install", "--no-audit", "--no-fund", "--prefix", npm_dir, "busboy@1",
                               "formidable@3"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        if done.returncode != 0:
            print("skipped: busboy and formidable: npm install failed")
            return []
    reader = subprocess.Popen([node, "-e", NODE_READERS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              env=dict(os.environ, NODE_PATH=modules))
    answers = {}

    def files_of(which):
        def read(content_type, body):
            key = (content_type, body)
            if key not in answers:
                kind = content_type.encode("latin-1")
                reader.stdin.write(b"%d %d\n" % (len(kind), len(body)) + kind + body)
                reader.stdin.flush()
                answers.clear()
                answers[key] = json.loads(reader.stdout.readline())
            return [b"x" * size for size in answers[key][which]]
        return read
    return [("busboy", files_of("busboy")), ("formidable", files_of("formidable"))]


# Rack's multipart parser over the same records; one line a record: the sizes of the files it stored.
RACK_READER = r"""
require "rack"
require "json"
$stdout.sync = true
$stdin.binmode
def files_in(value, sizes)
  case value
  when Hash
    if value[:tempfile] then sizes << value[:tempfile].size else value.each_value { |v| files_in(v, sizes) } end
  when Array then value.each { |v| files_in(v, sizes) }
  end
end
while (line = $stdin.gets)
  type_length, body_length = line.split.map(&:to_i)
  type = $stdin.read(type_length).to_s
  body = $stdin.read(body_length).to_s
  sizes = []
  begin
    env = Rack::MockRequest.env_for("/", method: "POST", input: body, "CONTENT_TYPE" => type)
    files_in(Rack::Multipart.parse_multipart(env), sizes)
  rescue StandardError
  end
  puts sizes.join(" ")
end
"""

# PHP's built-in server with this router answers each POST with the sizes of
# the files $_FILES holds, as PHP's request startup (the same for every SAPI)
# stored them.
PHP_ROUTER = r"""<?php
$sizes = [];
foreach ($_FILES as $file) {
  $errors = (array)$file['error'];
  foreach ((array)$file['size'] as $i => $size) if ($errors[$i] === UPLOAD_ERR_OK) $sizes[] = $size;
}
echo implode(' ', $sizes);
"""


def line_reader(name, command):
    """A reader process speaking the record protocol, one line of sizes an answer."""
    reader = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def read(content_type, body):
        kind = content_type.encode("latin-1")
        reader.stdin.write(b"%d %d\n" % (len(kind), len(body)) + kind + body)
        reader.stdin.flush()
        return [b"x" * int(size) for size in reader.stdout.readline().split()]
    return name, read


class PhpServer:
    """php -S on a free loopback port, stopped with the test."""

    def __init__(self, php, work):
        router = os.path.join(work, "router.php")
        with open(router, "w") as f:
            f.write(PHP_ROUTER)
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.process = subprocess.Popen([php, "-n", "-d", "file_uploads=1", "-S", "127.0.0.1:%d" % self.port, router],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    def files(self, content_type, body):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request("POST", "/", body, {"Content-Type": content_type.replace("\r", "").replace("\n", "")})
            return [b"x" * int(size) for size in connection.getresponse().read().split()]
        except (OSError, http.client.HTTPException, ValueError):
            return []
        finally:
            connection.close()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def readers(npm_dir, work):
    found = node_readers(npm_dir)
    php = shutil.which("php")
    if php:
        server = PhpServer(php, work)
        atexit.register(server.stop)
        found.append(("PHP $_FILES", server.files))
    else:
        print("skipped: PHP not installed (php-cli)")
    ruby = shutil.which("ruby")
    if ruby and subprocess.run([ruby, "-e", "require 'rack'"], stderr=subprocess.DEVNULL).returncode == 0:
        found.append(line_reader("Rack", [ruby, "-e", RACK_READER]))
    else:
        print("skipped: Rack not installed (ruby-rack)")
    try:
        from werkzeug.formparser import parse_form_data

        def werkzeug_files(content_type, body):
            environ = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": content_type, "CONTENT_LENGTH": str(len(body)),
                       "wsgi.input": io.BytesIO(body)}
            try:
                _, _, files = parse_form_data(environ, silent=True)
            except Exception:  # a reader that gives up stores nothing
                return []
            return [f.read() for f in files.values()]
        found.append(("werkzeug", werkzeug_files))
    except ImportError:
        print("skipped: werkzeug not installed (python3-werkzeug)")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import cgi

        def cgi_files(content_type, body):
            environ = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": content_type, "CONTENT_LENGTH": str(len(body))}
            try:
                form = cgi.FieldStorage(fp=io.BytesIO(body), environ=environ, keep_blank_values=True)
                items = form.list or []
            except Exception:
                return []
            stored = []
            for item in items:
                if item.filename is not None and item.file is not None:
                    stored.append(item.file.read())
            return stored
        found.append(("cgi.FieldStorage", cgi_files))
    except ImportError:
        print("skipped: Python's cgi module not available")
    try:
        from multipart.multipart import parse_form
        logging.getLogger("multipart").setLevel(logging.CRITICAL)  # it logs every body it gives up on

        def python_multipart_files(content_type, body):
            stored = []
            try:
                parse_form({"Content-Type": content_type.encode("latin-1"), "Content-Length": str(len(body))},
                           io.BytesIO(body), lambda field: None,
                           lambda file: (file.file_object.seek(0), stored.append(file.file_object.read())))
            except Exception:
                pass
            return stored
        found.append(("python-multipart", python_multipart_files))
    except ImportError:
        print("skipped: python-multipart not installed (python3-multipart)")
    perl = shutil.which("perl")
    if perl and subprocess.run([perl, "-MCGI", "-e", "1"], stderr=subprocess.DEVNULL).returncode == 0:
        found.append(line_reader("CGI.pm", [perl, "-e", CGI_PM_READER]))
    else:
        print("skipped: Perl's CGI.pm not installed (libcgi-pm-perl)")
    return found


def part(headers, content):
    return ("\r\n".join(headers) + "\r\n\r\n").encode() + content


def body_of(parts, eol=b"\r\n", boundary=BOUNDARY):
    delimiter = b"--" + boundary.encode()
    return b"".join(delimiter + eol + p + eol for p in parts) + delimiter + b"--" + eol


def shapes():
    mp = "multipart/form-data; boundary=" + BOUNDARY
    field = part(['Content-Disposition: form-data; name="title"'], b"notes")
    named = part(['Content-Disposition: form-data; name="f"; filename="s.bin"'], SECRET)
    typed = part(['Content-Disposition: form-data; name="f"', "Content-Type: application/octet-stream"], SECRET)
    return [
        ("file part", mp, body_of([field, named])),
        ("field of binary content", mp, body_of([part(['Content-Disposition: form-data; name="content"'], SECRET)])),
        ("part with a Content-Type, no filename", mp, body_of([typed])),
        ("filename inside another parameter", mp,
         body_of([part(['Content-Disposition: form-data; name="x; filename=s.bin"'], SECRET)])),
        ("misspelt boundary parameter", "multipart/form-data; bondary=" + BOUNDARY, body_of([named])),
        ("mangled media type", "mltipart/form-data; boundary=" + BOUNDARY, body_of([named])),
        ("text/plain with a boundary", "text/plain; boundary=" + BOUNDARY, body_of([named])),
        ("bare LF", mp, body_of([part(['Content-Disposition: form-data; name="f"; filename="s.bin"'], SECRET)],
                                eol=b"\n").replace(b"\r\n\r\n", b"\n\n")),
        ("quoted boundary", 'multipart/form-data; boundary="%s"' % BOUNDARY, body_of([named])),
        ("base64 transfer encoding", mp, body_of([part(['Content-Disposition: form-data; name="f"; filename="s.bin"',
                                                         "Content-Transfer-Encoding: base64"],
                                                        __import__("base64").encodebytes(SECRET))])),
        ("preamble", mp, b"preamble\r\n" + body_of([named])),
    ]


def mutate(rng, content_type, body):
    """One to three random edits of header bytes: the Content-Type value or a part's header lines."""
    head_end = body.find(b"\r\n\r\n")
    head_end = len(body) if head_end < 0 else head_end
    content_type = content_type.encode()
    for _ in range(rng.randint(1, 3)):
        alphabet = b' ;="-\r\nabfilnmeyduort:'
        if rng.random() < 0.3 and content_type:
            at = rng.randrange(len(content_type))
            content_type = content_type[:at] + bytes([rng.choice(alphabet)]) + content_type[at + 1:]
        elif head_end > 0:
            at = rng.randrange(head_end)
            edit = rng.randrange(3)
            byte = bytes([rng.choice(alphabet)])
            if edit == 0:
                body = body[:at] + byte + body[at + 1:]
            elif edit == 1:
                body = body[:at] + byte + body[at:]
            else:
                body = body[:at] + body[at + 1:]
    return content_type.decode("latin-1"), body


def request(content_type, body):
    head = "POST /upload HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
        content_type.replace("\r", "").replace("\n", ""), len(body))
    return head.encode("latin-1") + body


def main():
    vorn_host, npm_dir = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        return judge(vorn_host, readers(npm_dir, work))


def judge(vorn_host, found):
    if not found:
        return 0
    rng = random.Random(20260104)
    cases = list(shapes())
    for number in range(MUTATIONS):
        name, content_type, body = cases[number % len(shapes())]
        content_type, body = mutate(rng, content_type, body)
        cases.append(("%s, edit %d" % (name, number), content_type, body))
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "root")
        subprocess.run([vorn_host, "init", root], check=True, stdout=subprocess.DEVNULL)
        expected = {}
        for index, (name, content_type, body) in enumerate(cases):
            stored_by = [reader for reader, files_of in found
                         if any(content for content in files_of(content_type, body))]
            if not stored_by:
                continue
            path = os.path.join(work, "c%03d.http" % index)
            with open(path, "wb") as f:
                f.write(request(content_type, body))
            expected[os.path.basename(path)] = (name, stored_by)
        done = subprocess.run([vorn_host, "replay", *[os.path.join(work, p) for p in sorted(expected)],
                               "--remote", "192.0.2.30:80", "--root", root],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        verdicts = {}
        for line in done.stdout.splitlines():
            words = line.split()
            name = os.path.basename(words[0]) if words else ""
            if name in expected:
                verdicts.setdefault(name, set()).add("forbidden" if " 2 forbidden " in line else "other")
        failures = [(p, expected[p]) for p in sorted(expected) if verdicts.get(p) != {"forbidden"}]
        print("reader differential: %d bodies, %d stored a file by some reader (%s), %d not refused" % (
            len(cases), len(expected), ", ".join(r for r, _ in found), len(failures)))
        for path, (name, stored_by) in failures:
            print("NOT REFUSED: %s (%s), stored by %s" % (name, path, ", ".join(stored_by)))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
