// Webmail uploads through the real module on a framework root, judged by
// the dispatch database: no chunk of a file the database does not know gets
// through, also before the file's last chunk, and the chunks of an approved
// file pass as they come.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/dispatch_db/dispatch_store.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/root_layout.h"
#include "tests/host/host_test_support.h"
#include "tests/support/case_name.h"

namespace {

constexpr char kRemote[] = "192.0.2.40";

// Distinct bytes per seed, so that files of the same size differ.
std::string Filler(size_t length, char seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(seed + (i * 13 + i / 977) % 61);
  return bytes;
}

std::string Request(const std::string& method, const std::string& host, const std::string& target,
                    const std::string& headers, const std::string& body) {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Mail163Chunk(const std::string& tag, size_t announcedSize, const std::string& data) {
  return Request("POST", "mail.163.com", "/upxmail/upload?cid=" + tag,
                 "Content-Type: application/octet-stream\r\nMail-Upload-name: figures.xlsx\r\nMail-Upload-cmc: " + tag +
                     "\r\nMail-Upload-size: " + std::to_string(announcedSize) + "\r\n",
                 data);
}

std::string QQAnnouncement(const std::string& md5, size_t announcedSize) {
  return Request("GET", "set2.mail.qq.com",
                 "/cgi-bin/ftnCreatefile?path=figures.xlsx&md5=" + md5 + "&size=" + std::to_string(announcedSize), "",
                 "");
}

std::string QQChunk(const std::string& md5, const std::string& data) {
  return Request("POST", "sz.mail.ftn.qq.com", "/ftn_handler/",
                 "Content-Type: application/octet-stream\r\nDATA-MD5: " + md5 + "\r\n", std::string(161, 'H') + data);
}

// One upload: the file sent, its announced size, where its chunks end, and
// the verdict each chunk must get.
struct UploadCase {
  const char* title;
  char seed;             // 'A': the approved file's bytes; other seeds give unknown ones
  size_t size;           // of the bytes sent
  size_t announcedSize;  // 0: the size sent
  std::vector<size_t> chunkEnds;
  std::vector<int32_t> verdicts;
  size_t approvedPrefix = 0;  // the upload sends the approved file's first bytes, then bytes of its own
};

constexpr size_t kApprovedSize = 100000;

const UploadCase kUploads[] = {
    {"one chunk of an unknown file", 'u', 3000, 0, {3000}, {2}},
    {"one chunk of an approved file", 'A', kApprovedSize, 0, {kApprovedSize}, {1}},
    {"two chunks of an unknown file", 'u', 3000, 0, {2000, 3000}, {2, 2}},
    {"two chunks of an approved file", 'A', kApprovedSize, 0, {50000, kApprovedSize}, {1, 1}},
    {"three chunks of an unknown file", 'u', kApprovedSize, 0, {2000, 70000, kApprovedSize}, {2, 2, 2}},
    {"three chunks of an approved file", 'A', kApprovedSize, 0, {2000, 70000, kApprovedSize}, {1, 1, 1}},
    {"an approved head and middle with a tail of its own",
     'u',
     kApprovedSize,
     0,
     {2000, 70000, kApprovedSize},
     {1, 1, 2},
     70000},
    {"an approved head with a middle of its own", 'u', kApprovedSize, 0, {2000, 70000, kApprovedSize}, {1, 2, 2}, 2000},
    {"an unknown file announced larger than it is", 'u', 3000, 1000000, {3000}, {2}},
    {"an approved head announced above the size limit", 'A', 2000, 60u * 1024 * 1024, {2000}, {2}},
};

enum class Service { k163, kQQ };

struct HostCaseParam {
  Service service;
  UploadCase upload;
};

// A root laid out like `vorn-host init` does, the module running on it, and
// one approved file in the dispatch database: one for the whole process,
// since the engine keeps its database connection per thread. Each upload
// names itself apart (tag, MD5 text), so that the ones before it do not count.
class HostEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const vorn_host::HostPaths paths = vorn_host::HostPathsFrom(vorn_host::Arguments());
    std::vector<vorn_host::LaidOutFile> files;
    std::string error;
    ASSERT_TRUE(vorn_host::LayOutRoot(root_.Path(), paths.frameworkDirectory, files, error)) << error;
    session_ = std::make_unique<vorn_host::HostSession>();
    ASSERT_EQ(session_->Start(root_.Path(), paths), vorn_host::SessionStart::kStarted);
    const std::string approved = root_ / "approved.xlsx";
    host_test::WriteFile(approved, Filler(kApprovedSize, 'A'));
    vorn_host::DispatchStore store;
    vorn_host::FingerprintRecord recorded;
    ASSERT_TRUE(store.Open(vorn_host::DispatchDatabasePath(session_->Settings()), error)) << error;
    ASSERT_TRUE(store.RecordFile(approved, recorded, error)) << error;
  }
  void TearDown() override { session_.reset(); }

  vorn_host::HostSession* Session() { return session_.get(); }

 private:
  host_test::TempDir root_;
  std::unique_ptr<vorn_host::HostSession> session_;
};
HostEnvironment* const kHost = static_cast<HostEnvironment*>(testing::AddGlobalTestEnvironment(new HostEnvironment));

class WebmailHostTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(kHost->Session(), nullptr); }

  static int32_t Judge(const std::string& request) { return kHost->Session()->Module().Judge(kRemote, 80, request); }
  // A name of its own for each upload.
  static std::string NextUploadName() {
    static int uploads = 0;
    const std::string number = std::to_string(++uploads);
    return std::string(32 - number.size(), 'c') + number;
  }
};

class WebmailCollectionHostTest : public WebmailHostTest, public testing::WithParamInterface<HostCaseParam> {};

TEST_P(WebmailCollectionHostTest, EveryChunkGetsItsFilesVerdict) {
  const UploadCase& c = GetParam().upload;
  std::string content = Filler(c.size, c.seed);
  if (c.approvedPrefix != 0) content.replace(0, c.approvedPrefix, Filler(kApprovedSize, 'A'), 0, c.approvedPrefix);
  const size_t announced = c.announcedSize != 0 ? c.announcedSize : c.size;
  const std::string md5 = NextUploadName();
  if (GetParam().service == Service::kQQ) {
    ASSERT_EQ(Judge(QQAnnouncement(md5, announced)), 0);
  }

  size_t from = 0;
  for (size_t i = 0; i < c.chunkEnds.size(); ++i) {
    const std::string data = content.substr(from, c.chunkEnds[i] - from);
    from = c.chunkEnds[i];
    const std::string request =
        GetParam().service == Service::k163 ? Mail163Chunk(md5, announced, data) : QQChunk(md5, data);
    EXPECT_EQ(Judge(request), c.verdicts[i]) << "chunk " << i;
  }
}

std::vector<HostCaseParam> AllUploads() {
  std::vector<HostCaseParam> params;
  for (const Service service : {Service::k163, Service::kQQ})
    for (const UploadCase& upload : kUploads) params.push_back({service, upload});
  return params;
}

INSTANTIATE_TEST_SUITE_P(Uploads, WebmailCollectionHostTest, testing::ValuesIn(AllUploads()),
                         [](const testing::TestParamInfo<HostCaseParam>& info) {
                           return std::string(info.param.service == Service::k163 ? "Mail163_" : "QQMail_") +
                                  CaseName(info.param.upload.title);
                         });

// An announcement that carries file bytes in its own body is judged as an
// upload of them: unknown bytes are forbidden, the approved file passes.
TEST_F(WebmailHostTest, AnnouncementBodyIsJudgedAsAnUpload) {
  const auto announcement = [](const std::string& body) {
    return Request("PUT", "set2.mail.qq.com",
                   "/cgi-bin/ftnCreatefile?path=figures.xlsx&md5=" + NextUploadName() + "&size=9000",
                   "Content-Type: application/octet-stream\r\n", body);
  };
  EXPECT_EQ(Judge(announcement(Filler(5000, 'u'))), 2);
  EXPECT_EQ(Judge(announcement(Filler(kApprovedSize, 'A'))), 1);
}

}  // namespace
