// The upload decision's white-list matching and extension check, case by
// case as administrators write white lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstring>

#include "framework/host_records.h"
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
        MatchCase{"host name ignores case", "1.2.3.4", 80, "Files.Example.com", "/up", {"files.example.COM", "", 0, "doc"}, {"doc"}},
        MatchCase{"empty types allow all", "1.2.3.4", 80, "h.com", "/", {"h.com", "", 0, ""}, {""}},
        MatchCase{"doc,,pdf keeps the empty element", "1.2.3.4", 80, "h.com", "/", {"h.com", "", 0, "doc,,pdf"}, {"doc", "", "pdf"}},
        MatchCase{"types are not trimmed", "1.2.3.4", 80, "h.com", "/", {"h.com", "", 0, "doc, pdf"}, {"doc", " pdf"}},
        MatchCase{"address pattern with stars", "10.9.8.7", 80, "h.com", "/", {"10.*.*.*", "", 0, "txt"}, {"txt"}},
        MatchCase{"address pattern other network", "11.9.8.7", 80, "h.com", "/", {"10.*.*.*", "", 0, "txt"}, {}},
        MatchCase{"all stars match any IPv4", "192.168.1.1", 80, "", "/", {"*.*.*.*", "", 0, "txt"}, {"txt"}},
        MatchCase{"digit-led four-label host is an address pattern", "1.2.3.4", 80, "163.mail.example.com", "/",
                  {"163.mail.example.com", "", 0, "txt"}, {}},
        MatchCase{"port mismatch", "1.2.3.4", 8080, "h.com", "/", {"h.com", "", 80, "txt"}, {}},
        MatchCase{"port match", "1.2.3.4", 80, "h.com", "/", {"h.com", "", 80, "txt"}, {"txt"}},
        MatchCase{"path substring", "1.2.3.4", 80, "h.com", "/api/upload/new", {"h.com", "upload", 0, "txt"}, {"txt"}},
        MatchCase{"path case matters", "1.2.3.4", 80, "h.com", "/Upload", {"h.com", "upload", 0, "txt"}, {}},
        MatchCase{"path only in the query", "1.2.3.4", 80, "h.com", "/send?to=upload", {"h.com", "upload", 0, "txt"}, {}},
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
        HostWithPortCase{"entry without port, host with port", {"files.example.com", "", 0, "doc"}, "files.example.com:8443", 8443, true},
        HostWithPortCase{"entry with port, host with that port", {"files.example.com", "", 8443, "doc"}, "files.example.com:8443",
                         8443, true},
        HostWithPortCase{"entry with port, host without port", {"files.example.com", "", 8443, "doc"}, "files.example.com", 8443, true},
        HostWithPortCase{"entry with port, request to another port", {"files.example.com", "", 8443, "doc"},
                         "files.example.com:8443", 443, false},
        HostWithPortCase{"host with port ignores case", {"Files.Example.COM", "", 0, "doc"}, "files.example.com:8443", 8443, true},
        HostWithPortCase{"host with an empty port", {"files.example.com", "", 0, "doc"}, "files.example.com:", 80, true},
        HostWithPortCase{"port does not hide a longer name", {"files.example.com", "", 0, "doc"},
                         "files.example.com.evil.test:8443",
                         8443, false},
        HostWithPortCase{"a name before the port is not a suffix", {"example.com", "", 0, "doc"}, "files.example.com:8443", 8443,
                         false},
        HostWithPortCase{"entry path after the port", {"files.example.com", "up", 8443, "doc"},
                         "files.example.com:8443", 8443, true},
        HostWithPortCase{"unbracketed colons are not a port", {"files.example.com", "", 0, "doc"}, "files.example.com:1:2", 80, false}),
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
  const std::vector<WhiteListEntry> list = {{"h.com", "", 0, "doc"}, {"other.com", "", 0, "xls"}, {"1.*.*.*", "", 0, "doc,pdf"}};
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
  int32_t Decide(const FileArray& files) {
    return DecideUpload(biz_, reinterpret_cast<const NetFilterEvent*>(event_.data()), policy_, files);
  }
  static UploadedFile File(const std::string& name, size_t size) { return {name, std::vector<uint8_t>(size, 'x')}; }

  CWebUploadBiz biz_;
  WebUploadPolicy policy_;
  std::vector<uint8_t> event_ = std::vector<uint8_t>(host_record::kNetFilterEventSize, 0);
};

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
                                         LargeFileCase{1048577, true, false, 1}, LargeFileCase{1048576, true, false, 2}),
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

}  // namespace
