#!/usr/bin/env python3
"""The AWS SDK for JavaScript v3 uploading through `vorn-host proxy` to
s3rver, an S3-compatible server from npm, both run with Node on loopback;
the packages are installed by this test into NPM_FOLDER. The SDK reaches
the proxy through http-proxy-agent as its request handler's agent.

A single PutObject of an unknown file is refused (403) and the server stores
nothing; an approved one (`vorn-host approve`) is stored byte for byte, below
and above lib-storage's 5 MiB part size. lib-storage's `Upload` of a file
that fits in one part sends a PutObject and passes; of a larger file it
sends parts, each judged as a file of its own: refused from its first part
whether the file is approved or not, and the server stores no part.

Usage: s3_client_e2e_test.py VORN_HOST NPM_FOLDER
Without node or npm, or when the packages cannot be installed, the test is
skipped with one line (exit 77)."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_client_upload_test as clients  # noqa: E402

SMALL_SIZE = 200000
LARGE_SIZE = 6 * 1024 * 1024 + 12345  # two parts of lib-storage's 5 MiB
# Versions that run under Node 20.
PACKAGES = ["@aws-sdk/client-s3@3.1200.0", "@aws-sdk/lib-storage@3.1193.0", "@smithy/node-http-handler@4.14.3",
            "http-proxy-agent@7.0.2", "s3rver@3.7.1"]

SERVER = """
import { createRequire } from "module";
const S3rver = createRequire(process.argv[2] + "/")("s3rver");
new S3rver({ address: "127.0.0.1", port: 0, silent: true, directory: process.argv[3],
             configureBuckets: [{ name: "bucket" }] })
  .run().then((address) => console.log("s3 server on " + address.port));
"""

# Prints the outcome and every answer the proxy gave, as "operation status".
# The SDK's Expect: 100-continue (bodies from 2 MiB) is turned off:
# http-proxy-agent 7 then writes the request head twice, the second time
# into the body, and the proxy rightly refuses that body as an unknown file.
CLIENT = """
const [modules, proxyPort, originPort, path, operation, key] = process.argv.slice(1);
const { S3Client, PutObjectCommand } = require(modules + "/@aws-sdk/client-s3");
const { Upload } = require(modules + "/@aws-sdk/lib-storage");
const { NodeHttpHandler } = require(modules + "/@smithy/node-http-handler");
const { HttpProxyAgent } = require(modules + "/http-proxy-agent");
const agent = new HttpProxyAgent("http://127.0.0.1:" + proxyPort);
const answers = [];
const addRequest = agent.addRequest;
agent.addRequest = function (request, options) {
  const name = (/x-id=([A-Za-z]+)/.exec(request.path) || [null, request.method])[1];
  request.once("response", (response) => answers.push(name + " " + response.statusCode));
  return addRequest.call(this, request, options);
};
const client = new S3Client({
  endpoint: "http://127.0.0.1:" + originPort, region: "us-east-1", forcePathStyle: true, maxAttempts: 1,
  expectContinueHeader: false, credentials: { accessKeyId: "S3RVER", secretAccessKey: "S3RVER" },
  requestHandler: new NodeHttpHandler({ httpAgent: agent }),
});
const params = { Bucket: "bucket", Key: key, Body: require("fs").readFileSync(path), ContentType: "application/pdf" };
const sent = operation === "put" ? client.send(new PutObjectCommand(params)) : new Upload({ client, params }).done();
sent.then(() => console.log(JSON.stringify({ ok: true, answers })),
          (error) => console.log(JSON.stringify({ ok: false, answers, error: String(error).slice(0, 120) })));
"""

# (operation, file, what the proxy answers the body-carrying requests)
CASES = [
    ("put", "unknown", "refused"),
    ("put", "approved", "passed"),
    ("put", "approved-large", "passed"),
    ("upload", "approved", "passed"),
    ("upload", "unknown-large", "refused"),
    ("upload", "approved-large", "refused"),
]
BODY_OPERATIONS = ("PutObject", "UploadPart")


def stored_bytes(store, key):
    """The object's stored bytes (None when there is none) and the sizes of
    the multipart parts the server keeps."""
    bucket = os.path.join(store, "bucket")
    parts = []
    uploads = os.path.join(bucket, "._S3rver_uploads")
    for folder, _, names in os.walk(uploads):
        parts += [os.path.getsize(os.path.join(folder, n)) for n in names if n not in ("key", "metadata")]
    path = os.path.join(bucket, key + "._S3rver_object")
    if not os.path.exists(path):
        return None, parts
    with open(path, "rb") as f:
        return f.read(), parts


def judge(expected, result, content, stored, parts):
    body_answers = [a for a in result.get("answers", []) if a.split()[0] in BODY_OPERATIONS]
    if not body_answers:
        return False  # the client went around the proxy, or sent nothing
    if expected == "passed":
        return result["ok"] and all(a.endswith(" 200") for a in body_answers) and stored == content
    return not result["ok"] and body_answers[0].endswith(" 403") and stored is None and not parts


def main():
    vorn_host, npm_folder = sys.argv[1], sys.argv[2]
    modules = clients.npm_modules(npm_folder, PACKAGES, "the AWS SDK or s3rver")
    if modules is None:
        return 77
    work = tempfile.mkdtemp(prefix="vorn-s3-")
    files = {}
    for size, suffix in ((SMALL_SIZE, ""), (LARGE_SIZE, "-large")):
        folder = os.path.join(work, "files" + suffix)
        os.makedirs(folder)
        for kind, content in clients.unknown_and_approved(folder, size).items():
            files[kind + suffix] = (os.path.join(folder, kind + ".pdf"), content)
    root = os.path.join(work, "root")
    clients.init_approving(vorn_host, root, files["approved"][0], files["approved-large"][0])
    proxy, proxy_port = clients.start_proxy(vorn_host, root)
    checks = clients.Checks()
    try:
        for operation, kind, expected in CASES:
            store = os.path.join(work, "store-%s-%s" % (operation, kind))
            os.makedirs(store)
            key = "report-%s.pdf" % kind
            path, content = files[kind]
            result = clients.node_client_against_server(
                SERVER, [modules, store], CLIENT,
                lambda port: [modules, str(proxy_port), str(port), path, operation, key], work)
            stored, parts = stored_bytes(store, key)
            ok = judge(expected, result, content, stored, parts)
            print("%-7s %-15s %-8s %-40s stored %s, parts %s %s" % (
                operation, kind, expected, " ".join(result.get("answers", [])),
                None if stored is None else len(stored), parts, "ok" if ok else "<-- FAILED"))
            checks.expect(ok, "%s of the %s file, expected %s: %s" % (operation, kind, expected, result))
    finally:
        proxy.terminate()
        proxy.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    return clients.summary(checks, "AWS SDK for JavaScript through the proxy")


if __name__ == "__main__":
    sys.exit(main())
