#!/usr/bin/env python3
"""tus-js-client (npm) uploading through `vorn-host proxy` to a real tus
server (npm @tus/server with @tus/file-store), both run with Node on
loopback; the packages are installed by this test into NPM_FOLDER. The
client sends in 50,000-byte pieces without retries, with and without its
first piece in the creation request: a file the dispatch database does not
know fails at its first piece and the server stores none of its bytes; an
approved one (`vorn-host approve`) is stored byte for byte.

Usage: tus_client_e2e_test.py VORN_HOST NPM_FOLDER
Without node or npm, or when the packages cannot be installed, the test is
skipped with one line (exit 77)."""

import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_client_upload_test as clients  # noqa: E402

FILE_SIZE = 200000
PACKAGES = ["tus-js-client@4", "@tus/server@2", "@tus/file-store@2"]

SERVER = """
import { Server } from "%(modules)s/@tus/server/dist/index.js";
import { FileStore } from "%(modules)s/@tus/file-store/dist/index.js";
const server = new Server({ path: "/files", datastore: new FileStore({ directory: process.argv[2] }) });
const listening = server.listen({ host: "127.0.0.1", port: 0 }, () => {
  console.log("tus server on " + listening.address().port);
});
"""

# A forward proxy is sent the absolute URL: every request to the origin goes
# to the proxy so, as an HTTP client configured with a proxy sends it.
CLIENT = """
const http = require("http");
const [proxyPort, originPort, path, mode] = process.argv.slice(2);
const request = http.request;
let proxied = 0;
http.request = (options, callback) => {
  if (String(options.port) === originPort && ++proxied)
    options = { ...options, hostname: "127.0.0.1", host: "127.0.0.1", port: Number(proxyPort), path: options.href,
                headers: { ...options.headers, Host: "127.0.0.1:" + originPort } };
  return request.call(http, options, callback);
};
// Loaded after the change: it takes its own copy of the module's functions.
const tus = require(process.argv[1] + "/tus-js-client");
const file = require("fs").readFileSync(path);
const upload = new tus.Upload(file, {
  endpoint: "http://127.0.0.1:" + originPort + "/files/",
  chunkSize: 50000,
  retryDelays: [],
  metadata: { filename: "report.pdf", filetype: "application/pdf" },
  uploadDataDuringCreation: mode === "with-creation",
  onError: (error) => {
    const status = error.originalResponse ? error.originalResponse.getStatus() : 0;
    console.log(JSON.stringify({ ok: false, status, proxied }));
  },
  onSuccess: () => console.log(JSON.stringify({ ok: true, proxied })),
});
upload.start();
"""

MODES = ["pieces", "with-creation"]


def stored_files(store):
    """The upload files the store holds (not its .json metadata), by size."""
    found = {}
    for name in os.listdir(store):
        if not name.endswith(".json"):
            with open(os.path.join(store, name), "rb") as f:
                found[name] = f.read()
    return found


def main():
    vorn_host, npm_folder = sys.argv[1], sys.argv[2]
    modules = clients.npm_modules(npm_folder, PACKAGES, "the tus packages")
    if modules is None:
        return 77
    work = tempfile.mkdtemp(prefix="vorn-tus-")
    root = os.path.join(work, "root")
    files = clients.unknown_and_approved(work, FILE_SIZE)
    clients.init_approving(vorn_host, root, os.path.join(work, "approved.pdf"))
    proxy, proxy_port = clients.start_proxy(vorn_host, root)
    checks = clients.Checks()
    try:
        for mode in MODES:
            for kind, content in files.items():
                store = os.path.join(work, "store-%s-%s" % (mode, kind))
                os.makedirs(store)
                result = clients.node_client_against_server(
                    SERVER % {"modules": modules}, [store], CLIENT,
                    lambda port: [modules, str(proxy_port), str(port), os.path.join(work, kind + ".pdf"), mode], work)
                stored = stored_files(store)
                whole = any(data == content for data in stored.values())
                if result.get("proxied", 0) == 0:
                    ok = False  # the client went around the proxy
                elif kind == "approved":
                    ok = result["ok"] and whole
                else:
                    ok = not result["ok"] and result["status"] == 403 and all(len(d) == 0 for d in stored.values())
                print("%-14s %-9s %-40s stored %s %s" % (mode, kind, json.dumps(result),
                                                         sorted(len(d) for d in stored.values()),
                                                         "ok" if ok else "<-- FAILED"))
                checks.expect(ok, "%s, %s file: %s, stored %s" % (mode, kind, result,
                                                                  [len(d) for d in stored.values()]))
    finally:
        proxy.terminate()
        proxy.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    return clients.summary(checks, "tus-js-client through the proxy")


if __name__ == "__main__":
    sys.exit(main())
