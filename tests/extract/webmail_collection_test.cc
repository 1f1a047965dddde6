// Collections judged before their last chunk, for both webmail services and
// both resumable upload protocols:
// what each chunk hands to the decision and what it is worth when it hands
// nothing, with the decision's verdicts fed back; refused and abandoned
// uploads; the services' hosts.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extract/resumable_upload.h"
#include "extract/upload_extractor.h"
#include "extract/webmail_163.h"
#include "extract/webmail_qq.h"
#include "tests/extract/carrier_test_support.h"
#include "tests/extract/webmail_request.h"
#include "tests/policy/logged_messages.h"
#include "tests/support/framework_double.h"

namespace {

using carrier_test::Base64;

constexpr char kMd5[] = "0123456789abcdef0123456789abcdef";

// One upload protocol: how an upload is announced and how its chunks are sent.
struct Protocol {
  const char* title;
  std::function<std::shared_ptr<CHttpMailAttachmentBase>()> make;  // shared: it deletes the analyser by its own type
  // Empty when chunks announce themselves.
  std::function<std::string(const std::string& name, const std::string& md5, size_t size)> announcement;
  // The chunk of `data` at `offset` of the file.
  std::function<std::string(const std::string& name, const std::string& md5, size_t size, size_t offset,
                            const std::string& data)>
      chunk;
  WebmailTaking announced = WebmailTaking::kAnnouncedBodyAside;
  bool handsUploadId = true;   // the md5 text is the upload identifier handed over
  bool handsName = true;       // the announced name is handed over
  bool severalAtOnce = false;  // uploads are collected side by side, not one at a time
};
void PrintTo(const Protocol& p, std::ostream* out) { *out << p.title; }

const Protocol kProtocols[] = {
    {"Mail163", [] { return std::make_shared<CHttp163MailAttachmentAnalysis>(); },
     [](const std::string&, const std::string&, size_t) { return std::string(); },
     [](const std::string& name, const std::string& md5, size_t size, size_t, const std::string& data) {
       return BuildRequest("POST", "mail.163.com", "/upxmail/upload?cid=" + md5,
                           {{"Content-Type", "application/octet-stream"},
                            {"Mail-Upload-name", name},
                            {"Mail-Upload-size", std::to_string(size)},
                            {"Mail-Upload-cmc", md5}},
                           data);
     }},
    {"QQMail", [] { return std::make_shared<CHttpQQMailAttachmentAnalysis>(); },
     [](const std::string& name, const std::string& md5, size_t size) {
       return BuildRequest("GET", "set2.mail.qq.com",
                           "/cgi-bin/ftnCreatefile?path=" + name + "&md5=" + md5 + "&size=" + std::to_string(size), {},
                           "");
     },
     [](const std::string&, const std::string& md5, size_t, size_t, const std::string& data) {
       return BuildRequest("POST", "sz.mail.ftn.qq.com", "/ftn_handler/",
                           {{"Content-Type", "application/octet-stream"}, {"DATA-MD5", md5}},
                           std::string(kQQChunkHeaderAfterUrl, 'H') + data);
     }},
    // The creation's answer names the PATCH target, which the module never sees.
    {"Tus", [] { return std::make_shared<CResumableUploadAnalysis>(); },
     [](const std::string& name, const std::string&, size_t size) {
       return BuildRequest("POST", "tus.example.com", "/files/",
                           {{"Tus-Resumable", "1.0.0"},
                            {"Upload-Length", std::to_string(size)},
                            {"Upload-Metadata", "filetype dGV4dC9wbGFpbg==,filename " + Base64(name)}},
                           "");
     },
     [](const std::string&, const std::string& md5, size_t, size_t offset, const std::string& data) {
       return BuildRequest("PATCH", "tus.example.com", "/files/" + md5,
                           {{"Tus-Resumable", "1.0.0"},
                            {"Upload-Offset", std::to_string(offset)},
                            {"Content-Type", "application/offset+octet-stream"}},
                           data);
     },
     WebmailTaking::kAnnounced, false, true, true},
    {"ContentRange", [] { return std::make_shared<CResumableUploadAnalysis>(); },
     [](const std::string&, const std::string&, size_t) { return std::string(); },
     [](const std::string& name, const std::string& md5, size_t size, size_t offset, const std::string& data) {
       return BuildRequest(
           "PUT", "storage.example.com", "/upload/" + name + "?upload_id=" + md5,
           {{"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + data.size() - 1) + "/" +
                                  std::to_string(size)}},
           data);
     },
     WebmailTaking::kAnnounced, false, false, true},
};

// Distinct bytes, so that a misplaced stretch shows.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// One chunk of a collection: the bytes [from, to) of the file, the verdict
// the decision gives what it hands over, and what is expected of it.
struct ChunkStep {
  size_t from;
  size_t to;
  int32_t verdict;
  WebmailTaking taking;
  size_t handedLength;  // of the file's first bytes handed over; 0 for none
  bool handedWhole;     // handed as the whole file (no announced size)
};

struct CollectionCase {
  const char* title;
  size_t size;  // announced
  std::vector<ChunkStep> steps;
};

constexpr int32_t kAllow = kVerdictAllowed;
constexpr int32_t kForbid = kVerdictForbidden;
constexpr size_t kHead = 1024;
constexpr size_t kMiddleEnd = 65536;

const CollectionCase kCollections[] = {
    {"one chunk is the whole file", 3000, {{0, 3000, kAllow, WebmailTaking::kJudge, 3000, true}}},
    {"one chunk of an unknown file", 3000, {{0, 3000, kForbid, WebmailTaking::kJudge, 3000, true}}},
    {"two chunks with an approved head",
     3000,
     {{0, 2000, kAllow, WebmailTaking::kJudge, kHead, false}, {2000, 3000, kAllow, WebmailTaking::kJudge, 3000, true}}},
    {"two chunks with an unknown head",
     3000,
     {{0, 2000, kForbid, WebmailTaking::kJudge, kHead, false}, {2000, 3000, kAllow, WebmailTaking::kRefuse, 0, false}}},
    {"three chunks with an approved head, the middle one completing nothing",
     5000,
     {{0, 2000, kAllow, WebmailTaking::kJudge, kHead, false},
      {2000, 4000, kAllow, WebmailTaking::kPass, 0, false},
      {4000, 5000, kAllow, WebmailTaking::kJudge, 5000, true}}},
    {"three chunks with an unknown head",
     5000,
     {{0, 2000, kForbid, WebmailTaking::kJudge, kHead, false},
      {2000, 4000, kAllow, WebmailTaking::kRefuse, 0, false},
      {4000, 5000, kAllow, WebmailTaking::kRefuse, 0, false}}},
    {"three chunks judging the head, then the head and the middle",
     100000,
     {{0, 2000, kAllow, WebmailTaking::kJudge, kHead, false},
      {2000, 70000, kAllow, WebmailTaking::kJudge, kMiddleEnd, false},
      {70000, 100000, kAllow, WebmailTaking::kJudge, 100000, true}}},
    {"three chunks with an unknown middle",
     100000,
     {{0, 2000, kAllow, WebmailTaking::kJudge, kHead, false},
      {2000, 70000, kForbid, WebmailTaking::kJudge, kMiddleEnd, false},
      {70000, 100000, kAllow, WebmailTaking::kRefuse, 0, false}}},
    {"a first chunk shorter than the head is judged as far as it goes",
     3000,
     {{0, 500, kAllow, WebmailTaking::kJudge, 500, false},
      {500, 1500, kAllow, WebmailTaking::kJudge, kHead, false},
      {1500, 3000, kAllow, WebmailTaking::kJudge, 3000, true}}},
    {"a size announced larger than the chunks carry",
     1000000,
     {{0, 2000, kForbid, WebmailTaking::kJudge, kHead, false}, {2000, 4000, kAllow, WebmailTaking::kRefuse, 0, false}}},
    {"a small file announced larger is judged whole as its head",
     5000,
     {{0, 600, kForbid, WebmailTaking::kJudge, 600, false}, {600, 700, kAllow, WebmailTaking::kRefuse, 0, false}}},
};

struct CollectionParam {
  Protocol protocol;
  CollectionCase collection;
};

class WebmailCollectionTest : public testing::TestWithParam<CollectionParam> {};

// Every chunk either hands over the file's first bytes up to a stretch end
// (or all of the file), or passes on an allowed head, or is refused.
TEST_P(WebmailCollectionTest, EachChunkIsJudgedOrCoveredByAnEarlierVerdict) {
  const Protocol& protocol = GetParam().protocol;
  const CollectionCase& c = GetParam().collection;
  const std::string content = Pattern(c.size);
  const std::shared_ptr<CHttpMailAttachmentBase> analysis = protocol.make();
  const std::string announcement = protocol.announcement("plan.doc", kMd5, c.size);
  if (!announcement.empty()) {
    ASSERT_EQ(FeedChunk(*analysis, announcement).taking, protocol.announced);
  }

  for (size_t i = 0; i < c.steps.size(); ++i) {
    const ChunkStep& step = c.steps[i];
    SCOPED_TRACE("chunk " + std::to_string(i));
    const std::string data = content.substr(step.from, step.to - step.from);
    const ChunkResult result =
        FeedChunk(*analysis, protocol.chunk("plan.doc", kMd5, c.size, step.from, data), step.verdict);
    EXPECT_EQ(result.taking, step.taking);
    std::vector<HandedFile> expected;
    if (step.handedLength != 0) {
      expected.push_back({protocol.handsUploadId ? kMd5 : "", protocol.handsName ? "plan.doc" : "",
                          content.substr(0, step.handedLength), step.handedWhole ? 0 : c.size});
    }
    EXPECT_EQ(result.handed, expected);
  }
}

std::vector<CollectionParam> AllCollections() {
  std::vector<CollectionParam> params;
  for (const Protocol& protocol : kProtocols)
    for (const CollectionCase& collection : kCollections) params.push_back({protocol, collection});
  return params;
}

INSTANTIATE_TEST_SUITE_P(Collections, WebmailCollectionTest, testing::ValuesIn(AllCollections()),
                         [](const testing::TestParamInfo<CollectionParam>& info) {
                           return std::string(info.param.protocol.title) + "_" + CaseName(info.param.collection.title);
                         });

// The framework double, which captures the log lines, is in the process
// before any test logs: the logger looks for the framework once.
class FrameworkEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(FrameworkDoubleLoad("TelvarBase.dll"));
    ASSERT_TRUE(FrameworkDoubleLoad("module.base"));
  }
};
testing::Environment* const kFramework = testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// The clock is the test's.
class WebmailAbandonmentTest : public testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    FrameworkDoubleReset();
    now_ = {};
    analysis_ = GetParam().make();
    analysis_->SetTimeSource([] { return now_; });
    analysis_->SetCollectionTimeout(std::chrono::seconds(60));
  }

  // Announces (where the protocol does) and sends the first 2000 bytes of a
  // 5000-byte upload, its head allowed.
  void StartUpload(const std::string& name, const std::string& md5) {
    const std::string announcement = GetParam().announcement(name, md5, 5000);
    if (!announcement.empty()) FeedChunk(*analysis_, announcement);
    ASSERT_EQ(FeedChunk(*analysis_, GetParam().chunk(name, md5, 5000, 0, Pattern(2000))).taking, WebmailTaking::kJudge);
    ASSERT_EQ(FeedChunk(*analysis_, GetParam().chunk(name, md5, 5000, 2000, Pattern(1000))).taking,
              WebmailTaking::kPass);
  }
  WebmailTaking SendRest(const std::string& name, const std::string& md5) {
    return FeedChunk(*analysis_, GetParam().chunk(name, md5, 5000, 3000, Pattern(2000))).taking;
  }
  static size_t AbandonmentLines() {
    size_t count = 0;
    for (const std::string& message : LoggedMessages(u"CHttpMailAttachmentBase::CollectChunk"))
      if (message.find("abandoned incomplete") != std::string::npos) ++count;
    return count;
  }

  static std::chrono::steady_clock::time_point now_;
  std::shared_ptr<CHttpMailAttachmentBase> analysis_;
};

std::chrono::steady_clock::time_point WebmailAbandonmentTest::now_;

// An upload without a chunk for longer than the timeout is abandoned: logged,
// and its remaining chunks forbidden.
TEST_P(WebmailAbandonmentTest, IdleUploadIsAbandoned) {
  StartUpload("a.doc", kMd5);
  now_ += std::chrono::seconds(61);
  EXPECT_EQ(SendRest("a.doc", kMd5), WebmailTaking::kRefuse);
  EXPECT_EQ(AbandonmentLines(), 1u);
}

// Within the timeout the upload goes on.
TEST_P(WebmailAbandonmentTest, UploadWithinTheTimeoutGoesOn) {
  StartUpload("a.doc", kMd5);
  now_ += std::chrono::seconds(60);
  EXPECT_EQ(SendRest("a.doc", kMd5), WebmailTaking::kJudge);
  EXPECT_EQ(AbandonmentLines(), 0u);
}

constexpr char kOtherMd5[] = "fedcba9876543210fedcba9876543210";

// Where uploads go one at a time, a new upload replaces an incomplete one,
// which is abandoned: the chunks that still come for it are forbidden, the
// new upload is collected. Where they go side by side, both are collected.
TEST_P(WebmailAbandonmentTest, ReplacedUploadIsAbandoned) {
  const bool severalAtOnce = GetParam().severalAtOnce;
  StartUpload("a.doc", kMd5);
  StartUpload("b.doc", kOtherMd5);
  EXPECT_EQ(AbandonmentLines(), severalAtOnce ? 0u : 1u);
  EXPECT_EQ(SendRest("a.doc", kMd5), severalAtOnce ? WebmailTaking::kJudge : WebmailTaking::kRefuse);
  EXPECT_EQ(SendRest("b.doc", kOtherMd5), WebmailTaking::kJudge);
}

// The protocols whose analyser collects several uploads at once.
class SeveralUploadsTest : public WebmailAbandonmentTest {};

std::vector<Protocol> SeveralAtOnce() {
  std::vector<Protocol> several;
  for (const Protocol& protocol : kProtocols)
    if (protocol.severalAtOnce) several.push_back(protocol);
  return several;
}

// Side by side, an idle upload is abandoned while another goes on.
TEST_P(SeveralUploadsTest, IdleUploadIsAbandonedBesideOneGoingOn) {
  StartUpload("a.doc", kMd5);
  now_ += std::chrono::seconds(40);
  StartUpload("b.doc", kOtherMd5);
  now_ += std::chrono::seconds(30);
  EXPECT_EQ(SendRest("b.doc", kOtherMd5), WebmailTaking::kJudge);
  EXPECT_EQ(SendRest("a.doc", kMd5), WebmailTaking::kRefuse);
  EXPECT_EQ(AbandonmentLines(), 1u);
}

// A completed upload is not abandoned by the next one.
TEST_P(WebmailAbandonmentTest, CompletedUploadIsNotAbandoned) {
  StartUpload("a.doc", kMd5);
  ASSERT_EQ(SendRest("a.doc", kMd5), WebmailTaking::kJudge);
  StartUpload("a.doc", kMd5);
  EXPECT_EQ(AbandonmentLines(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, WebmailAbandonmentTest, testing::ValuesIn(kProtocols),
                         [](const testing::TestParamInfo<Protocol>& info) { return std::string(info.param.title); });
INSTANTIATE_TEST_SUITE_P(Protocols, SeveralUploadsTest, testing::ValuesIn(SeveralAtOnce()),
                         [](const testing::TestParamInfo<Protocol>& info) { return std::string(info.param.title); });

struct HostCase {
  const char* host;
  std::string pattern;
  bool taken;
};

class WebmailHostTest : public testing::TestWithParam<HostCase> {};

// A service's hosts are its patterns' hosts and the names under them, never
// a name that merely contains a pattern.
TEST_P(WebmailHostTest, TakesTheServiceHostsOnly) {
  const HostCase& c = GetParam();
  CHttp163MailAttachmentAnalysis mail163;
  mail163.SetHostPattern(c.pattern);
  const std::string chunk = BuildRequest(
      "POST", c.host, "/upxmail/upload?cid=C",
      {{"Content-Type", "application/octet-stream"}, {"Mail-Upload-name", "a.txt"}, {"Mail-Upload-size", "3"}}, "abc");
  EXPECT_EQ(FeedChunk(mail163, chunk).taking != WebmailTaking::kNotTaken, c.taken);

  CHttpQQMailAttachmentAnalysis qq;
  qq.SetHostPatterns({c.pattern, "", "", ""});
  const std::string announcement =
      BuildRequest("GET", c.host, "/cgi-bin/ftnCreatefile?path=a.txt&md5=M&size=3", {}, "");
  EXPECT_EQ(FeedChunk(qq, announcement).taking != WebmailTaking::kNotTaken, c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, WebmailHostTest,
    testing::Values(HostCase{"mail.163.com", "mail.163.com", true}, HostCase{"hz.mail.163.com", "mail.163.com", true},
                    HostCase{"mail.163.com:8080", "mail.163.com", true}, HostCase{"Mail.163.COM", "mail.163.com", true},
                    HostCase{"evilmail.163.com", "mail.163.com", false},
                    HostCase{"mail.163.com.evil.test", "mail.163.com", false}, HostCase{"127.0.0.3", "127.0.0.3", true},
                    HostCase{"127.0.0.30", "127.0.0.3", false}, HostCase{"127.0.0.3:8025", "127.0.0.3:8025", true},
                    HostCase{"127.0.0.3:8026", "127.0.0.3:8025", false}, HostCase{"127.0.0.3", "127.0.0.3:8025", false},
                    HostCase{"mail.163.com", "", false}),
    [](const testing::TestParamInfo<HostCase>& info) {
      return CaseName(std::string(info.param.host) + " for " + info.param.pattern);
    });

// A QQ Mail announcement in the URL leaves its body to the rest of the
// extraction, which judges bytes it carries as a raw upload; a JSON
// announcement is its whole body.
TEST(WebmailAnnouncementTest, BodyOfAUrlAnnouncementIsJudgedAsAnUpload) {
  UploadExtractor extractor;
  ParsedRequest announcement(BuildRequest("PUT", "set2.mail.qq.com",
                                          "/cgi-bin/ftnCreatefile?path=a.doc&md5=M&size=3000",
                                          {{"Content-Type", "application/octet-stream"}}, "secret bytes"));
  FileArray files;
  extractor.ExtractFiles(announcement.parser(), files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(files[0].content.begin(), files[0].content.end()), "secret bytes");
  EXPECT_EQ(files[0].announcedSize, 0u);
  EXPECT_FALSE(extractor.StandingVerdict().has_value());

  ParsedRequest json(BuildRequest("POST", "mail.qq.com", "/cgi-bin/ftnUpload",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}},
                                  R"({"path":"a.doc","md5":"M","size":3000})"));
  files.clear();
  extractor.ExtractFiles(json.parser(), files);
  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(extractor.StandingVerdict().has_value());
}

// The extractor gives chunks that hand nothing over their upload's standing,
// and feeds the decision's verdict back to the upload.
TEST(WebmailAnnouncementTest, ExtractorCarriesVerdictsBothWays) {
  UploadExtractor extractor;
  const auto chunk = [](const std::string& name, const std::string& data) {
    return BuildRequest("POST", "mail.163.com", "/upxmail/upload?cid=C",
                        {{"Content-Type", "application/octet-stream"},
                         {"Mail-Upload-name", name},
                         {"Mail-Upload-size", "9000"},
                         {"Mail-Upload-cmc", "t"}},
                        data);
  };
  const auto extract = [&extractor](const std::string& request) {
    ParsedRequest parsed(request);
    FileArray files;
    extractor.ExtractFiles(parsed.parser(), files);
    return files.size();
  };
  ASSERT_EQ(extract(chunk("a.doc", Pattern(2000))), 1u);
  extractor.RecordVerdict(kVerdictAllowed);
  EXPECT_EQ(extract(chunk("a.doc", Pattern(2000))), 0u);
  EXPECT_EQ(extractor.StandingVerdict(), kVerdictAllowed);

  ASSERT_EQ(extract(chunk("b.doc", Pattern(2000))), 1u);
  extractor.RecordVerdict(kVerdictForbidden);
  EXPECT_EQ(extract(chunk("b.doc", Pattern(2000))), 0u);
  EXPECT_EQ(extractor.StandingVerdict(), kVerdictForbidden);
  EXPECT_EQ(extract(chunk("a.doc", Pattern(2000))), 0u);
  EXPECT_EQ(extractor.StandingVerdict(), kVerdictForbidden);
}

}  // namespace
