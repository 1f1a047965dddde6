// What the module decides in front of real uploads, seen through vorn-host
// as a user runs it, with the real dispatch engine, its signature and the
// outcome services: approved files pass, unknown ones are stopped with an
// audit record, a popup and a traffic dump, the demo decides every upload
// as its policy says, and an edited policy counts from the next request.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/common/console_format.h"
#include "host/vorn_host/upload_requests.h"
#include "tests/host/vorn_host_runner.h"

namespace {

namespace fs = std::filesystem;
using host_test::Outcome;
using host_test::ReadFile;
using host_test::WriteFile;

constexpr char kRemote[] = "192.0.2.30:80";
constexpr char kPolicyMessage[] = ": this upload is not allowed by your organisation's data protection policy.";

// The line of `text` that starts with `start`; empty when there is none.
std::string LineStartingWith(const std::string& text, const std::string& start) {
  size_t at = text.rfind("\n" + start);
  if (at == std::string::npos) return text.starts_with(start) ? text.substr(0, text.find('\n')) : "";
  ++at;
  return text.substr(at, text.find('\n', at) - at);
}

size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Whole table cells in this order, each set off from its neighbours by two
// or more blanks; other cells may come between them.
std::regex CellsInOrder(const std::vector<std::string>& cells) {
  std::string pattern;
  for (const std::string& cell : cells) {
    if (!pattern.empty()) pattern += ".*";
    pattern += "(?:^|  )";
    for (char c : cell) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
    pattern += "(?=  |$)";
  }
  return std::regex(pattern);
}

class VornHostOutcomeTest : public host_test::VornHostTest {
 protected:
  // A request file in the scratch directory.
  std::string RequestFile(const std::string& name, const std::string& request) {
    const std::string path = scratch_ / name;
    WriteFile(path, request);
    return path;
  }

  static std::string Upload(const std::string& host, const std::string& fileName, const std::string& content) {
    return vorn_host::MultipartUpload("/upload", host, fileName, content);
  }

  // The row of `first` (its first cell) carries `cells` in this order.
  static void ExpectRow(const Outcome& run, const std::string& first, const std::vector<std::string>& cells) {
    const std::string row = LineStartingWith(run.out, first + "  ");
    EXPECT_TRUE(std::regex_search(row, CellsInOrder(cells))) << "row of " << first << ": " << row << "\n" << run.out;
  }
};

// With the engine signed by init and one file approved, an upload of that
// file passes, the same upload of a file not approved is forbidden by the
// fingerprint check, and a white-listed destination takes unknown files of
// its types but not of others.
TEST_F(VornHostOutcomeTest, ApprovedFilesPassAndOnlyWhiteListedTypesSkipTheFingerprintCheck) {
  const std::string root = InitRoot(true);
  const std::string approvedContent = "Contract between the parties, final text.\n";
  WriteFile(scratch_ / "contract.docx", approvedContent);
  const Outcome approve = Run({"approve", scratch_ / "contract.docx", "--root", root});
  ASSERT_EQ(approve.exitCode, 0) << approve.err;
  EXPECT_NE(approve.out.find("approved 1 of 1 file into "), std::string::npos) << approve.out;
  EXPECT_NE(Run({"approve", "--list", "--root", root}).out.find(scratch_ / "contract.docx"), std::string::npos);

  const struct {
    const char* file;
    std::string request;
    std::vector<std::string> cells;
  } cases[] = {
      {"approved.http",
       Upload("share.example.test", "contract.docx", approvedContent),
       {"contract.docx", "1 allowed", "fingerprint known"}},
      {"unknown.http",
       Upload("share.example.test", "contract.docx", "Contract, draft with other terms.\n"),
       {"contract.docx", "2 forbidden", "fingerprint unknown"}},
      {"listed-type.http",
       Upload("files.example.test", "notes.txt", "never approved\n"),
       {"notes.txt", "1 allowed", "white list"}},
      {"unlisted-type.http",
       Upload("files.example.test", "budget.xlsx", "never approved\n"),
       {"budget.xlsx", "2 forbidden", "fingerprint unknown"}},
  };
  std::vector<std::string> arguments{"replay"};
  for (const auto& c : cases) arguments.push_back(RequestFile(c.file, c.request));
  for (const char* option : {"--remote", kRemote, "--root"}) arguments.push_back(option);
  arguments.push_back(root);
  const Outcome replay = Run(arguments);
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  for (const auto& c : cases) ExpectRow(replay, scratch_ / c.file, c.cells);
}

// Multipart shapes a server reads a file out of, replayed through the
// module: each carries a file never approved and is forbidden, however the
// client wrote the Content-Type, the part headers or the file names; the
// same shapes with a white-listed type still pass.
TEST_F(VornHostOutcomeTest, EveryMultipartShapeThatCarriesAFileIsJudged) {
  const std::string root = InitRoot(true);
  const std::string approvedContent = "Contract between the parties, final text.\n";
  WriteFile(scratch_ / "contract.docx", approvedContent);
  ASSERT_EQ(Run({"approve", scratch_ / "contract.docx", "--root", root}).exitCode, 0);
  const auto form = [](const std::string& host, const std::string& contentType, const std::string& body) {
    return vorn_host::BodyRequest("POST", "/upload", host, {{"Content-Type", contentType}}, body);
  };
  const auto part = [](const std::string& boundary, const std::string& headers, const std::string& content) {
    return "--" + boundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
  };
  const std::string secret = "secret plans, never approved\n";
  const std::string share = "share.example.test";
  const std::string files = "files.example.test";  // white-listed for .txt
  const struct {
    const char* file;
    std::string request;
    std::vector<std::string> cells;
  } cases[] = {
      {"quoted-boundary.http",
       form(share, "multipart/form-data; boundary=\"b1\"",
            part("b1", "Content-Disposition: form-data; name=\"f\"; filename=\"plans.docx\"", secret) + "--b1--\r\n"),
       {"plans.docx", "2 forbidden", "fingerprint unknown"}},
      {"charset-first.http",
       form(share, "Multipart/Form-Data; charset=utf-8; BOUNDARY=b2",
            part("b2", "Content-Disposition: form-data; name=\"f\"; filename=\"plans.docx\"", secret) + "--b2--\r\n"),
       {"plans.docx", "2 forbidden", "fingerprint unknown"}},
      {"preamble-and-bare-lf.http",
       form(
           share, "multipart/form-data; boundary=b3",
           "\r\n--b3\nContent-Disposition: form-data; name=\"f\"; filename=\"plans.docx\"\n\n" + secret + "\n--b3--\n"),
       {"plans.docx", "2 forbidden", "fingerprint unknown"}},
      {"odd-part-headers.http",
       form(share, "multipart/form-data; boundary=b4",
            part("b4", "Content-MD5: x\r\ncontent-disposition : form-data; name=\"f\";\r\n filename=\"plans.docx\"",
                 secret) +
                "--b4--\r\n"),
       {"plans.docx", "2 forbidden", "fingerprint unknown"}},
      {"decoy-first.http",
       form(share, "multipart/form-data; boundary=b5",
            part("b5", "Content-Disposition: form-data; name=\"a\"; filename=\"contract.docx\"", approvedContent) +
                part("b5", "Content-Disposition: form-data; name=\"b\"; filename=\"plans.docx\"", secret) +
                "--b5--\r\n"),
       {"plans.docx (+1 more)", "2 forbidden", "fingerprint unknown"}},
      {"file-name-first.http",
       form(share, "multipart/form-data; boundary=b6",
            part("b6", "Content-Disposition: form-data; filename=\"plans.docx\"; name=\"upload\"", secret) +
                "--b6--\r\n"),
       {"plans.docx", "2 forbidden", "fingerprint unknown"}},
      {"blob-part.http",
       form(share, "multipart/form-data; boundary=b7",
            part("b7", "Content-Disposition: form-data; name=\"f\"; filename=\"blob\"", secret) + "--b7--\r\n"),
       {"upload", "2 forbidden", "fingerprint unknown"}},
      {"nested-mixed.http",
       form(share, "multipart/form-data; boundary=b8",
            part("b8", "Content-Disposition: form-data; name=\"files\"\r\nContent-Type: multipart/mixed; boundary=m8",
                 part("m8", "Content-Disposition: file; filename=\"plans.docx\"", secret) + "--m8--") +
                "--b8--\r\n"),
       {"plans.docx", "2 forbidden", "fingerprint unknown"}},
      {"decoy-type-parameter.http",
       form(files, "multipart/form-data; boundary=b9",
            part("b9", "Content-Disposition: form-data; name=\"f\"; filename=\"secret.bin\"; x=.txt", secret) +
                "--b9--\r\n"),
       {"secret.bin", "2 forbidden", "fingerprint unknown"}},
      {"extended-name-differs.http",
       form(files, "multipart/form-data; boundary=b10",
            part("b10",
                 "Content-Disposition: form-data; name=\"f\"; filename=\"notes.txt\"; filename*=UTF-8''secret.bin",
                 secret) +
                "--b10--\r\n"),
       {"secret.bin", "2 forbidden", "fingerprint unknown"}},
      {"white-listed-type-quoted-boundary.http",
       form(files, "multipart/form-data; boundary=\"b11\"",
            part("b11", "Content-Disposition: form-data; name=\"f\"; filename=\"notes.txt\"", secret) + "--b11--\r\n"),
       {"notes.txt", "1 allowed", "white list"}},
      {"approved-with-preamble.http",
       form(share, "multipart/form-data; boundary=b12",
            "preamble\r\n" +
                part("b12", "Content-Disposition: form-data; name=\"f\"; filename=\"contract.docx\"", approvedContent) +
                "--b12--\r\n"),
       {"contract.docx", "1 allowed", "fingerprint known"}},
  };
  std::vector<std::string> arguments{"replay"};
  for (const auto& c : cases) arguments.push_back(RequestFile(c.file, c.request));
  for (const char* option : {"--remote", kRemote, "--root"}) arguments.push_back(option);
  arguments.push_back(root);
  const Outcome replay = Run(arguments);
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  for (const auto& c : cases) ExpectRow(replay, scratch_ / c.file, c.cells);
}

// A forbidden upload leaves exactly one audit record and one popup naming
// the file and the policy message and, with the traffic dump switched on by
// its settings file, one dump file, which replays to the same verdict.
TEST_F(VornHostOutcomeTest, AForbiddenUploadIsRecordedShownAndDumpedForReplay) {
  const std::string root = InitRoot(true);
  WriteFile(root + "/base/vorn/VornWebFlowOutFileCtrl.ini", "[Debug]\nMode=1\n");
  const fs::path dumpFolder = fs::path(scratch_ / "appdata") / "TELVAR Norvale" / "LOG" / "VornWebFlowOutFileCtrl";
  fs::create_directories(dumpFolder);

  const std::string request = RequestFile("upload.http", Upload("share.example.test", "plans.docx", "secret plans\n"));
  const Outcome replay = Run({"replay", request, "--remote", kRemote, "--record", "--root", root});
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  ExpectRow(
      replay, request,
      {"plans.docx", "13", "2 forbidden", "fingerprint unknown", "yes", "plans.docx" + std::string(kPolicyMessage)});

  const Outcome audit = Run({"audit", "--json", "--root", root});
  ASSERT_EQ(audit.exitCode, 0) << audit.err;
  EXPECT_EQ(CountLines(audit.out), 1u) << audit.out;
  EXPECT_NE(audit.out.find(R"({"name":"file_name","value_type":0,"single_string":"plans.docx"})"), std::string::npos);
  EXPECT_NE(audit.out.find(R"({"name":"result","value_type":2,"single_integer":0})"), std::string::npos);

  const std::string popups = ReadFile(root + "/popups.log");
  EXPECT_EQ(CountLines(popups), 1u) << popups;
  EXPECT_NE(popups.find("plans.docx" + std::string(kPolicyMessage)), std::string::npos) << popups;
  EXPECT_NE(replay.out.find(" info popup window=1 title=\"File upload blocked\" text=\"plans.docx" +
                            std::string(kPolicyMessage) + "\"\n"),
            std::string::npos)
      << replay.out;
  EXPECT_EQ(replay.err, "");
  // The module's popup-action line among the rows, converted to UTF-8 as all of the output is.
  EXPECT_NE(replay.out.find("\nResult:windowId=1\xEF\xBC\x8Ckey=closed\n"), std::string::npos) << replay.out;
  EXPECT_EQ(vorn_host::ValidUtf8(replay.out), replay.out);

  std::vector<fs::path> dumps;
  for (const fs::directory_entry& entry : fs::directory_iterator(dumpFolder)) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(std::regex_match(dumps.front().filename().string(), std::regex(R"(http_\d+_\d+\.data)")));
  EXPECT_EQ(ReadFile(dumps.front()), ReadFile(request));
  const Outcome again = Run({"replay", dumps.front().string(), "--remote", kRemote, "--root", root});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  ExpectRow(again, dumps.front().string(), {"plans.docx", "2 forbidden", "fingerprint unknown"});
}

// The demo sends every kind of upload through the proxy to its loopback
// server and each one gets the HTTP status, verdict and rule its policy
// gives; forbidden ones never reach the server.
TEST_F(VornHostOutcomeTest, TheDemoDecidesEveryUploadAsItsPolicySays) {
  const Outcome demo = Run({"demo"});
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  const struct {
    const char* upload;
    std::vector<std::string> cells;  // status, file name, size, verdict, rule, report
  } rows[] = {
      {"page view", {"200", "-", "-", "0 not inspected", "not inspected", "no"}},
      {"multipart report.pdf to the white-listed store", {"200", "report.pdf", "26", "1 allowed", "white list", "yes"}},
      {"multipart notes.txt to the share (unknown file)",
       {"403", "notes.txt", "29", "2 forbidden", "fingerprint unknown", "yes"}},
      {"multipart contract.docx to the share (approved)",
       {"200", "contract.docx", "5000", "1 allowed", "fingerprint known", "yes"}},
      {"raw PUT export.csv to the share", {"403", "export.csv", "34", "2 forbidden", "fingerprint unknown", "yes"}},
      {"chunked POST of a 1.5 MiB backup.tar to the share",
       {"403", "backup.tar", "1572864", "2 forbidden", "large file forbidden", "yes"}},
      {"163 Mail quarterly.xlsx, chunk 1 of 3",
       {"403", "quarterly.xlsx", "3000", "2 forbidden", "fingerprint unknown", "yes"}},
      {"163 Mail quarterly.xlsx, chunk 2 of 3", {"403", "-", "-", "2 forbidden", "webmail upload refused", "no"}},
      {"163 Mail quarterly.xlsx, chunk 3 of 3", {"403", "-", "-", "2 forbidden", "webmail upload refused", "no"}},
  };
  for (const auto& row : rows) ExpectRow(demo, row.upload, row.cells);
  EXPECT_NE(demo.out.find("audit records (6):"), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("origin server answered: file store 1, file share 2, 163 mail 0"), std::string::npos)
      << demo.out;
  EXPECT_NE(demo.out.find("all 9 requests decided as the policy says"), std::string::npos) << demo.out;
}

// Replay reads a request file when its turn comes; an edit of the policy
// made while it waits for the second one (a pipe) decides that request: a
// .txt file white-listed at first meets the fingerprint check once the
// white list names other types.
TEST_F(VornHostOutcomeTest, AnEditedPolicyDecidesTheNextRequest) {
  const std::string root = InitRoot(true);
  const std::string upload = Upload("files.example.test", "notes.txt", "never approved\n");
  const std::string first = RequestFile("first.http", upload);
  const std::string second = scratch_ / "second.fifo";
  ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
  const pid_t replay = Start({"replay", first, second, "--remote", kRemote, "--root", root});
  ASSERT_NE(replay, 0);

  // Opening the pipe succeeds once replay, done with the first request, opens it.
  int pipe = -1;
  for (int attempt = 0; attempt < 3000 && pipe < 0; ++attempt) {
    pipe = open(second.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(pipe, 0) << "replay never opened " << second;
  const std::string policyPath = root + "/base/policy.json";
  std::string policy = ReadFile(policyPath);
  const std::string types = R"("type": "txt,pdf")";
  ASSERT_NE(policy.find(types), std::string::npos);
  WriteFile(policyPath, policy.replace(policy.find(types), types.size(), R"("type": "pdf")"));
  fcntl(pipe, F_SETFL, 0);
  EXPECT_EQ(write(pipe, upload.data(), upload.size()), static_cast<ssize_t>(upload.size()));
  close(pipe);

  const Outcome outcome = Finish(replay);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  ExpectRow(outcome, first, {"notes.txt", "1 allowed", "white list"});
  const size_t delivered = outcome.out.find(" info policy file=" + policyPath + " result=delivered generation=2\n");
  EXPECT_GT(delivered, outcome.out.find(first + "  ")) << outcome.out;
  EXPECT_LT(delivered, outcome.out.find(second + "  ")) << outcome.out;
  ExpectRow(outcome, second, {"notes.txt", "2 forbidden", "fingerprint unknown"});
}

// Replayed requests never mix with real uploads: without --record their
// records go to a store of their own, which audit --replays reads; each
// record carries what the host knew, and --result, --since and --until
// keep some of them.
TEST_F(VornHostOutcomeTest, ReplaysHaveAStoreOfTheirOwnAndRecordsAnInvestigatorCanUse) {
  const std::string root = InitRoot(true);
  const Outcome replay =
      Run({"replay", RequestFile("forbidden.http", Upload("share.example.test", "plans.docx", "secret plans\n")),
           RequestFile("allowed.http", Upload("files.example.test", "notes.txt", "meeting notes\n")), "--remote",
           kRemote, "--root", root});
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  EXPECT_FALSE(fs::exists(root + "/audit.db"));
  const Outcome production = Run({"audit", "--root", root});
  EXPECT_NE(production.out.find(": 0 records"), std::string::npos) << production.out;

  const Outcome replays = Run({"audit", "--replays", "--json", "--root", root});
  ASSERT_EQ(replays.exitCode, 0) << replays.err;
  ASSERT_EQ(CountLines(replays.out), 2u) << replays.out;
  const Outcome one = Run({"audit", "--replays", "--result", "forbidden", "--root", root});
  EXPECT_NE(one.out.find(": 1 record\n"), std::string::npos) << one.out;
  const std::string forbidden = replays.out.substr(0, replays.out.find('\n'));
  EXPECT_TRUE(std::regex_search(forbidden, std::regex(R"("destination":"192\.0\.2\.30:80","file_size":13,)"
                                                      R"("rule":"fingerprint unknown","head_digest":"[0-9a-f]{32}")")))
      << forbidden;

  const struct {
    std::vector<std::string> filter;
    size_t records;
  } filters[] = {{{"--result", "forbidden"}, 1},
                 {{"--result", "allowed"}, 1},
                 {{"--since", "2000-01-01"}, 2},
                 {{"--since", "@4102444800"}, 0},
                 {{"--until", "2000-01-01T00:00:00Z"}, 0}};
  for (const auto& f : filters) {
    std::vector<std::string> arguments{"audit", "--replays", "--json", "--root", root};
    arguments.insert(arguments.end(), f.filter.begin(), f.filter.end());
    const Outcome filtered = Run(arguments);
    EXPECT_EQ(filtered.exitCode, 0) << filtered.err;
    EXPECT_EQ(CountLines(filtered.out), f.records) << f.filter[0] << " " << f.filter[1] << "\n" << filtered.out;
  }
  EXPECT_EQ(Run({"audit", "--since", "yesterday", "--root", root}).exitCode, 2);
}

// A root whose audit database cannot be written is said so at start.
TEST_F(VornHostOutcomeTest, AnUnwritableAuditStoreIsReportedAtStart) {
  const std::string root = InitRoot(true);
  WriteFile(root + "/framework.ini",
            ReadFile(root + "/framework.ini") + "\n[audit]\ndatabase = no-such-dir/audit.db\n");
  const Outcome run = Run({"run", "--record", "--root", root});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("vorn-host: the audit database " + root + "/no-such-dir/audit.db cannot be written"),
            std::string::npos)
      << run.err;
}

}  // namespace
