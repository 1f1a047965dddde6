// The upload decision's white-list matching and extension check, case by
// case as administrators write white lists.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <cstring>

#include "extract/upload_extractor.h"
#include "framework/host_records.h"
#include "parse/http_parser.h"
#include "pipeline/upload_decision.h"
#include "pipeline/web_upload_biz.h"
#include "tests/support/case_name.h"

namespace {

using Types = std::vector<std::string>;

struct MatchCase {
  const char* what;
  std::string remoteAddress;
  uint32_t remotePort;
  std::string host;
  std::string url;
  WhiteListEntry entry;
  Types expected;
};

class MatchWhiteListTest : public testing::TestWithParam<MatchCase> {};

// One entry against one request gives the entry's types or nothing.
TEST_P(MatchWhiteListTest, GathersTypesOfMatchingEntries) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchWhiteList(c.remoteAddress, c.remotePort, c.host, c.url, {c.entry}), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MatchWhiteListTest,
    testing::Values(
        MatchCase{"host name ignores case",
                  "1.2.3.4",
                  80,
                  "Files.Example.com",
                  "/up",
                  {"files.example.COM", "", 0, "doc"},
                  {"doc"}},
        MatchCase{"empty types allow all", "1.2.3.4", 80, "h.com", "/", {"h.com", "", 0, ""}, {""}},
        MatchCase{"doc,,pdf keeps the empty element",
                  "1.2.3.4",
                  80,
                  "h.com",
                  "/",
                  {"h.com", "", 0, "doc,,pdf"},
                  {"doc", "", "pdf"}},
        MatchCase{"types are not trimmed", "1.2.3.4", 80, "h.com", "/", {"h.com", "", 0, "doc, pdf"}, {"doc", " pdf"}},
        MatchCase{"address pattern with stars", "10.9.8.7", 80, "h.com", "/", {"10.*.*.*", "", 0, "txt"}, {"txt"}},
        MatchCase{"address pattern other network", "11.9.8.7", 80, "h.com", "/", {"10.*.*.*", "", 0, "txt"}, {}},
        MatchCase{"all stars match any IPv4", "192.168.1.1", 80, "", "/", {"*.*.*.*", "", 0, "txt"}, {"txt"}},
        MatchCase{"digit-led four-label host is an address pattern",
                  "1.2.3.4",
                  80,
                  "163.mail.example.com",
                  "/",
                  {"163.mail.example.com", "", 0, "txt"},
                  {}},
        MatchCase{"port mismatch", "1.2.3.4", 8080, "h.com", "/", {"h.com", "", 80, "txt"}, {}},
        MatchCase{"port match", "1.2.3.4", 80, "h.com", "/", {"h.com", "", 80, "txt"}, {"txt"}},
        MatchCase{"path substring", "1.2.3.4", 80, "h.com", "/api/upload/new", {"h.com", "upload", 0, "txt"}, {"txt"}},
        MatchCase{"path case matters", "1.2.3.4", 80, "h.com", "/Upload", {"h.com", "upload", 0, "txt"}, {}},
        MatchCase{
            "path only in the query", "1.2.3.4", 80, "h.com", "/send?to=upload", {"h.com", "upload", 0, "txt"}, {}},
        MatchCase{"IPv6 remote matches nothing", "::1", 80, "h.com", "/", {"h.com", "", 0, "txt"}, {}},
        MatchCase{"no host header matches no name", "1.2.3.4", 80, "", "/", {"h.com", "", 0, "txt"}, {}}),
    [](const testing::TestParamInfo<MatchCase>& info) { return CaseName(info.param.what); });

struct HostWithPortCase {
  const char* what;
  WhiteListEntry entry;  // "files.example.com:8443" in the policy is {"files.example.com", "", 8443, ...}
  std::string host;      // the request's Host value
  uint32_t remotePort;
  bool matches;
};

class WhiteListHostWithPortTest : public testing::TestWithParam<HostWithPortCase> {};

// An entry names a host; the Host value's port never keeps it from matching,
// and the entry's own port is compared with the port the request goes to.
TEST_P(WhiteListHostWithPortTest, ComparesTheHostPartAndThePortRule) {
  const HostWithPortCase& c = GetParam();
  EXPECT_EQ(MatchWhiteList("1.2.3.4", c.remotePort, c.host, "/up/load", {c.entry}), c.matches ? Types{"doc"} : Types{});
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, WhiteListHostWithPortTest,
    testing::Values(
        HostWithPortCase{"no port in either", {"files.example.com", "", 0, "doc"}, "files.example.com", 80, true},
        HostWithPortCase{"entry without port, host with port",
                         {"files.example.com", "", 0, "doc"},
                         "files.example.com:8443",
                         8443,
                         true},
        HostWithPortCase{"entry with port, host with that port",
                         {"files.example.com", "", 8443, "doc"},
                         "files.example.com:8443",
                         8443,
                         true},
        HostWithPortCase{"entry with port, host without port",
                         {"files.example.com", "", 8443, "doc"},
                         "files.example.com",
                         8443,
                         true},
        HostWithPortCase{"entry with port, request to another port",
                         {"files.example.com", "", 8443, "doc"},
                         "files.example.com:8443",
                         443,
                         false},
        HostWithPortCase{
            "host with port ignores case", {"Files.Example.COM", "", 0, "doc"}, "files.example.com:8443", 8443, true},
        HostWithPortCase{
            "host with an empty port", {"files.example.com", "", 0, "doc"}, "files.example.com:", 80, true},
        HostWithPortCase{"port does not hide a longer name",
                         {"files.example.com", "", 0, "doc"},
                         "files.example.com.evil.test:8443",
                         8443,
                         false},
        HostWithPortCase{"a name before the port is not a suffix",
                         {"example.com", "", 0, "doc"},
                         "files.example.com:8443",
                         8443,
                         false},
        HostWithPortCase{"entry path after the port",
                         {"files.example.com", "up", 8443, "doc"},
                         "files.example.com:8443",
                         8443,
                         true},
        HostWithPortCase{"unbracketed colons are not a port",
                         {"files.example.com", "", 0, "doc"},
                         "files.example.com:1:2",
                         80,
                         false}),
    [](const testing::TestParamInfo<HostWithPortCase>& info) { return CaseName(info.param.what); });

// An IPv6 literal in the Host value is compared without its brackets.
TEST(MatchWhiteList, ComparesAnIpv6LiteralWithoutBrackets) {
  const std::vector<WhiteListEntry> list = {{"2001:db8::7", "", 0, "doc"}};
  EXPECT_EQ(MatchWhiteList("1.2.3.4", 8080, "[2001:db8::7]:8080", "/", list), Types{"doc"});
  EXPECT_EQ(MatchWhiteList("1.2.3.4", 80, "[2001:db8::7]", "/", list), Types{"doc"});
  EXPECT_EQ(MatchWhiteList("1.2.3.4", 80, "[2001:db8::7", "/", list), Types{});
}

// Several matching entries contribute in order; duplicates stay.
TEST(MatchWhiteList, AppendsEveryMatchingEntryInOrder) {
  const std::vector<WhiteListEntry> list = {
      {"h.com", "", 0, "doc"}, {"other.com", "", 0, "xls"}, {"1.*.*.*", "", 0, "doc,pdf"}};
  EXPECT_EQ(MatchWhiteList("1.2.3.4", 80, "h.com", "/", list), (Types{"doc", "doc", "pdf"}));
}

struct ExtensionCase {
  std::string fileName;
  Types allowed;
  bool expected;
};

class IsExtensionAllowedTest : public testing::TestWithParam<ExtensionCase> {};

// The extension is the text after the last dot of the last path component.
TEST_P(IsExtensionAllowedTest, ComparesTheLastExtension) {
  const ExtensionCase& c = GetParam();
  EXPECT_EQ(IsExtensionAllowed(c.fileName, c.allowed), c.expected) << c.fileName;
}

INSTANTIATE_TEST_SUITE_P(
    Names, IsExtensionAllowedTest,
    testing::Values(ExtensionCase{"report.DOCX", {"docx"}, true}, ExtensionCase{"archive.tar.gz", {"gz"}, true},
                    ExtensionCase{"archive.tar.gz", {"tar.gz"}, false}, ExtensionCase{"README", {"doc"}, false},
                    ExtensionCase{"README", {"doc", ""}, true}, ExtensionCase{"name.", {"doc"}, false},
                    ExtensionCase{"name.", {""}, true}, ExtensionCase{"x.y/file", {"y/file", "y"}, false},
                    ExtensionCase{"a.pdf", {"doc", " pdf"}, false}, ExtensionCase{"a.pdf", {}, false},
                    ExtensionCase{"dir\\a.PDF", {"pdf"}, true}),
    [](const testing::TestParamInfo<ExtensionCase>& info) {
      std::string title = info.param.fileName + " in";
      for (const std::string& type : info.param.allowed) title += " [" + type + "]";
      return CaseName(title);
    });

}  // namespace

namespace {

// DecideUpload on a pipeline whose fingerprint check has no engine, so every
// file that reaches the check is forbidden and only the large-file rule and
// the white list can allow one.
class DecideUploadTest : public testing::Test {
 protected:
  DecideUploadTest() {
    std::memcpy(event_.data() + host_record::kRemoteAddressOffset, "10.0.0.5", 9);
    host_record::WriteAt<uint32_t>(event_.data(), host_record::kRemotePortOffset, 80);
    policy_.enabled = true;
    policy_.large_file_max_value = 1;
  }
  int32_t Decide(FileArray files) {
    return DecideUpload(biz_, reinterpret_cast<const NetFilterEvent*>(event_.data()), policy_, files);
  }
  static UploadedFile File(const std::string& name, size_t size) {
    return UploadedFile::Owning(name, std::vector<uint8_t>(size, 'x'));
  }

  CWebUploadBiz biz_;
  WebUploadPolicy policy_;
  std::vector<uint8_t> event_ = std::vector<uint8_t>(host_record::kNetFilterEventSize, 0);
};

struct TypeRuleCase {
  const char* what;
  std::string target;
  std::vector<std::string> dispositions;  // of the one file part
  bool allowed;
};

void PrintTo(const TypeRuleCase& c, std::ostream* os) { *os << c.what; }

std::string TypeRuleRequest(const TypeRuleCase& c) {
  std::string body = "--tr\r\n";
  for (const std::string& disposition : c.dispositions) body += "Content-Disposition: " + disposition + "\r\n";
  body += "\r\ncontent\r\n--tr--\r\n";
  return "POST " + c.target +
         " HTTP/1.1\r\nHost: files.example.com\r\nContent-Type: multipart/form-data; boundary=tr\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class TypeRuleTest : public testing::TestWithParam<TypeRuleCase> {};

// A destination that allows txt and pdf allows a file only when every name a
// server could store it under is one of them: the file name of every
// Content-Disposition field, as written and normalised, filename* and
// filename, the query's filename.
TEST_P(TypeRuleTest, AllowsOnlyWhenEveryNameHasAnAllowedType) {
  const TypeRuleCase& c = GetParam();
  const std::string request = TypeRuleRequest(c);
  CHttpParser parser;
  parser.Reset(0);
  ASSERT_EQ(parser.Parse(request.data(), request.size()), request.size());
  UploadExtractor extractor;
  FileArray files;
  extractor.ExtractFiles(&parser, files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(AreAllNamesAllowed(files[0], {"txt", "pdf"}), c.allowed) << files[0].name;
  EXPECT_TRUE(AreAllNamesAllowed(files[0], {"bin", ""})) << "an empty element allows every name";
}

INSTANTIATE_TEST_SUITE_P(
    Names, TypeRuleTest,
    testing::Values(
        TypeRuleCase{"plain name", "/up", {"form-data; name=\"f\"; filename=\"notes.txt\""}, true},
        TypeRuleCase{"name in capitals", "/up", {"form-data; NAME=\"f\"; FILENAME=\"Notes.TXT\""}, true},
        TypeRuleCase{
            "file name before the field name", "/up", {"form-data; filename=\"plain.txt\"; name=\"upload\""}, true},
        TypeRuleCase{
            "decoy parameter after the name", "/up", {"form-data; name=\"f\"; filename=\"secret.bin\"; x=.txt"}, false},
        TypeRuleCase{"extended name differs",
                     "/up",
                     {"form-data; name=\"f\"; filename*=UTF-8''secret.bin; filename=\"notes.txt\""},
                     false},
        TypeRuleCase{"plain name differs from the extended one",
                     "/up",
                     {"form-data; name=\"f\"; filename=\"notes.txt\"; filename*=UTF-8''secret.bin"},
                     false},
        TypeRuleCase{
            "both names allowed", "/up", {"form-data; name=\"f\"; filename*=UTF-8''a.pdf; filename=\"a.txt\""}, true},
        TypeRuleCase{
            "second Content-Disposition field",
            "/up",
            {"form-data; name=\"f\"; filename=\"notes.txt\"", "form-data; name=\"f\"; filename=\"secret.bin\""},
            false},
        TypeRuleCase{"query file name differs",
                     "/up?filename=secret.bin",
                     {"form-data; name=\"f\"; filename=\"notes.txt\""},
                     false},
        TypeRuleCase{
            "NUL before the allowed type", "/up", {"form-data; name=\"f\"; filename=\"secret.bin%00.txt\""}, false},
        TypeRuleCase{
            "escaped dot reads without a type", "/up", {"form-data; name=\"f\"; filename=\"notes%2Etxt\""}, false},
        TypeRuleCase{"client path", "/up", {"form-data; name=\"f\"; filename=\"C:\\Users\\me\\notes.txt\""}, true},
        TypeRuleCase{"continued name",
                     "/up",
                     {"form-data; name=\"f\"; filename*0=\"secret\"; filename*1=\".bin\"; filename=\"notes.txt\""},
                     false},
        TypeRuleCase{"blob part is checked as blob too, beside the path parameter's name",
                     "/up?path=notes.txt",
                     {"form-data; name=\"f\"; filename=\"blob\""},
                     false},
        TypeRuleCase{"blob part is checked as blob too, beside the query's file name",
                     "/upload?filename=a.txt",
                     {"form-data; name=\"f\"; filename=\"blob\""},
                     false},
        TypeRuleCase{"part without a name takes the path segment",
                     "/files/report.bin",
                     {"form-data; name=\"f\"; filename=\"\""},
                     false}),
    [](const testing::TestParamInfo<TypeRuleCase>& info) { return CaseName(info.param.what); });

struct LargeFileCase {
  size_t size;
  bool permit;
  bool whiteListed;
  int32_t expected;
};

class LargeFileRuleTest : public DecideUploadTest, public testing::WithParamInterface<LargeFileCase> {};

// A file is large only above max_value mebibytes; a large file is settled by
// the permit setting alone, before the white list is consulted.
TEST_P(LargeFileRuleTest, SettlesLargeFilesByPermit) {
  const LargeFileCase& c = GetParam();
  policy_.large_file_permit = c.permit;
  if (c.whiteListed) policy_.white_list_list = {{"10.*.*.*", "", 0, ""}};
  EXPECT_EQ(Decide({File("a.bin", c.size)}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, LargeFileRuleTest,
                         testing::Values(LargeFileCase{1048576, false, true, 1}, LargeFileCase{1048577, false, true, 2},
                                         LargeFileCase{1048577, true, false, 1},
                                         LargeFileCase{1048576, true, false, 2}),
                         [](const testing::TestParamInfo<LargeFileCase>& info) {
                           const LargeFileCase& c = info.param;
                           return "Size" + std::to_string(c.size) + (c.permit ? "Permitted" : "Refused") +
                                  (c.whiteListed ? "WhiteListed" : "Listed");
                         });

// The rule is off when large_file.enabled is false: the size no longer matters.
TEST_F(DecideUploadTest, DisabledLargeFileRuleLeavesTheWhiteList) {
  policy_.large_file_enabled = false;
  policy_.white_list_list = {{"10.*.*.*", "", 0, "bin"}};
  EXPECT_EQ(Decide({File("a.bin", 1048577)}), 1);
}

// The first forbidden file decides the request, whatever follows it.
TEST_F(DecideUploadTest, SecondOfThreeFilesForbidsTheRequest) {
  policy_.white_list_list = {{"10.*.*.*", "", 0, "txt"}};
  EXPECT_EQ(Decide({File("a.txt", 10), File("b.doc", 10), File("c.txt", 10)}), 2);
  EXPECT_EQ(Decide({File("a.txt", 10), File("c.TXT", 10)}), 1);
}

// The forbidden file is named to the caller, for the record and the popup;
// a file whose other name has a type the destination does not allow is judged
// by its fingerprint.
TEST_F(DecideUploadTest, NamesTheForbiddenFileAndChecksEveryName) {
  policy_.white_list_list = {{"10.*.*.*", "", 0, "txt"}};
  size_t forbidden = 99;
  UploadedFile secret = File("secret.txt", 10);
  secret.otherNames = {"secret.bin"};
  FileArray files = {File("decoy.txt", 10), secret};
  EXPECT_EQ(DecideUpload(biz_, reinterpret_cast<const NetFilterEvent*>(event_.data()), policy_, files, &forbidden), 2);
  EXPECT_EQ(forbidden, 1u);
}

// A partial file (a body decoded only in part) is never allowed: not by a
// permitted large file, not by a white list that allows every type. A large
// one is still refused as large when large files are refused.
TEST_F(DecideUploadTest, PartialFileIsNeverAllowed) {
  policy_.white_list_list = {{"10.*.*.*", "", 0, ""}};
  UploadedFile small = File("a.txt", 10);
  small.partial = true;
  UploadedFile large = File("a.bin", 1048577);
  large.partial = true;
  for (bool permit : {true, false}) {
    policy_.large_file_permit = permit;
    EXPECT_EQ(Decide({small}), 2) << permit;
    EXPECT_EQ(Decide({large}), 2) << permit;
    EXPECT_EQ(Decide({File("a.txt", 10)}), 1) << permit;
  }
}

// The true type rule: a typed destination takes a file only when what its
// bytes are is a type it allows, whatever the file is called; text is judged
// by its names.
struct TrueTypeCase {
  const char* title;
  TrueType type;
  std::vector<std::string> allowed;
  bool expected;
};
void PrintTo(const TrueTypeCase& c, std::ostream* out) { *out << c.title; }

class TrueTypeRuleTest : public testing::TestWithParam<TrueTypeCase> {};

TEST_P(TrueTypeRuleTest, AllowsOnlyAnAllowedTrueType) {
  const TrueTypeCase& c = GetParam();
  EXPECT_EQ(IsTrueTypeAllowed(c.type, c.allowed), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, TrueTypeRuleTest,
    testing::Values(TrueTypeCase{"document to a text-only destination", {"application/pdf", {"pdf"}}, {"txt"}, false},
                    TrueTypeCase{"document where documents go", {"application/pdf", {"pdf"}}, {"txt", "PDF"}, true},
                    TrueTypeCase{"text where text goes", {"text/plain", {}}, {"txt"}, true},
                    TrueTypeCase{"image by a later extension", {"image/jpeg", {"jpeg", "jpg"}}, {"jpg"}, true},
                    TrueTypeCase{"archive by its subtype", {"application/zip", {}}, {"zip"}, true},
                    TrueTypeCase{
                        "unknown bytes to a typed destination", {"application/octet-stream", {}}, {"txt"}, false},
                    TrueTypeCase{"any type allowed", {"application/octet-stream", {}}, {"txt", ""}, true},
                    TrueTypeCase{"not classified", {"", {}}, {"txt"}, true}),
    [](const testing::TestParamInfo<TrueTypeCase>& info) { return CaseName(info.param.title); });

// A PDF named notes.txt, sent to a destination that takes only .txt, goes
// to the fingerprint check (which refuses it here); a true text passes; with
// TrueTypeRule=0 the names alone decide.
TEST_F(DecideUploadTest, TypedDestinationSeesTheTrueType) {
  policy_.white_list_list = {{"10.*.*.*", "", 0, "txt"}};
  UploadedFile disguised = File("notes.txt", 10);
  disguised.trueType = {"application/pdf", {"pdf"}};
  UploadedFile text = File("notes.txt", 10);
  text.trueType = {"text/plain", {}};
  EXPECT_EQ(Decide({disguised}), 2);
  EXPECT_EQ(Decide({text}), 1);
  // Not classified yet: the decision asks libmagic itself, once it needs to.
  const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< >>\nendobj\n";
  FileArray unclassified = {UploadedFile::Owning("notes.txt", std::vector<uint8_t>(pdf.begin(), pdf.end()))};
  EXPECT_EQ(DecideUpload(biz_, reinterpret_cast<const NetFilterEvent*>(event_.data()), policy_, unclassified), 2);
  EXPECT_EQ(unclassified[0].trueType.mimeType, "application/pdf");
  EXPECT_EQ(Decide({File("plain.txt", 10)}), 1);
  WebmailSettings settings;
  settings.trueTypeRule = false;
  biz_.Extractor().ApplySettings(settings);
  EXPECT_EQ(Decide({disguised}), 1);
}

}  // namespace
