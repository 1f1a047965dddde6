// The dispatch database and the substitute engine: files recorded by the
// store are known to GetSendCount under the fingerprint the module queries.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "host/dispatch_db/dispatch_store.h"
#include "outcome/dlp_prevent_leakage_biz.h"
#include "outcome/file_fingerprint.h"
#include "platform/code_page.h"
#include "tests/host/host_test_support.h"
#include "tests/support/framework_double.h"

namespace {

namespace fs = std::filesystem;

std::string Content(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed + i / 997) & 0xFF);
  return bytes;
}

class DispatchDbTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VORN_HOST_ROOT", root_.Path().c_str(), 1);
    settings_ = vorn_host::LoadFrameworkSettings(root_.Path());
    fs::create_directories(fs::path(settings_.baseDirectory) / "dlp" / "x86");
    std::string error;
    ASSERT_TRUE(store_.Open(vorn_host::DispatchDatabasePath(settings_), error)) << error;
  }

  std::string WriteContent(const std::string& name, const std::string& content) const {
    const std::string path = root_ / name;
    host_test::WriteFile(path, content);
    return path;
  }

  vorn_host::FingerprintRecord Record(const std::string& path) {
    vorn_host::FingerprintRecord recorded;
    std::string error;
    EXPECT_TRUE(store_.RecordFile(path, recorded, error)) << error;
    return recorded;
  }

  host_test::TempDir root_;
  vorn_host::FrameworkSettings settings_;
  vorn_host::DispatchStore store_;
};

// A file is recorded under its module fingerprint; recording it again counts
// one more send of the same row.
TEST_F(DispatchDbTest, RecordsFingerprintsAndCountsSends) {
  for (const size_t size : {500u, 5000u, 100000u}) {
    SCOPED_TRACE(size);
    const std::string content = Content(size, 1);
    const std::string path = WriteContent("f" + std::to_string(size), content);
    std::vector<std::string> expected = FileFingerprint(reinterpret_cast<const uint8_t*>(content.data()), size);
    expected.resize(3);

    const vorn_host::FingerprintRecord first = Record(path);
    EXPECT_EQ(first.head, expected[0]);
    EXPECT_EQ(first.middle, expected[1]);
    EXPECT_EQ(first.tail, expected[2]);
    EXPECT_EQ(first.size, static_cast<int64_t>(size));
    EXPECT_EQ(first.sendCount, 1);
    EXPECT_EQ(Record(path).sendCount, 2);
  }
  std::vector<vorn_host::FingerprintRecord> records;
  std::string error;
  ASSERT_TRUE(store_.List(records, error)) << error;
  EXPECT_EQ(records.size(), 3u);

  vorn_host::FingerprintRecord unused;
  EXPECT_FALSE(store_.RecordFile(WriteContent("empty", ""), unused, error));
  EXPECT_FALSE(store_.RecordFile(root_ / "missing", unused, error));
}

// A query counts the files whose fingerprint starts with the digests given.
TEST_F(DispatchDbTest, SendCountMatchesFingerprintPrefixes) {
  const vorn_host::FingerprintRecord large = Record(WriteContent("large", Content(100000, 2)));
  Record(WriteContent("large", Content(100000, 2)));
  const std::string other(32, '0');
  auto count = [&](const std::string* head, const std::string* middle, const std::string* tail) {
    return store_.SendCount(head ? head->data() : nullptr, 32, middle ? middle->data() : nullptr, middle ? 32 : 0,
                            tail ? tail->data() : nullptr, tail ? 32 : 0);
  };
  EXPECT_EQ(count(&large.head, nullptr, nullptr), 2);
  EXPECT_EQ(count(&large.head, &large.middle, nullptr), 2);
  EXPECT_EQ(count(&large.head, &large.middle, &large.tail), 2);
  EXPECT_EQ(count(&other, nullptr, nullptr), 0);
  EXPECT_EQ(count(&large.head, &other, nullptr), 0);
  EXPECT_EQ(count(&large.head, &large.middle, &other), 0);
  EXPECT_EQ(count(nullptr, nullptr, nullptr), -1);
}

// The module's fingerprint check, running on the substitute engine, lets
// exactly the recorded files pass, whatever their size.
TEST_F(DispatchDbTest, ModuleCheckPassesRecordedFilesOnly) {
  const fs::path engine = fs::path(settings_.baseDirectory) / "dlp" / "x86" / "DispatchDB.dll";
  fs::copy_file(DISPATCH_ENGINE_PATH, engine);
  ASSERT_TRUE(framework_double::LoadAll());
  FrameworkDoubleSetPath(kPathBaseDirectory,
                         platform::BytesToUtf16(platform::kCodePageUtf8, settings_.baseDirectory).c_str());
  FrameworkDouble()->skipSignatureCheck = true;
  CDlpPreventLeakageBiz check;
  check.Init();

  auto decide = [&](const std::string& content) {
    return check.DoProcess("f", reinterpret_cast<const uint8_t*>(content.data()), content.size());
  };
  for (const size_t size : {1u, 1024u, 1025u, 65536u, 65537u, 100000u}) {
    SCOPED_TRACE(size);
    const std::string content = Content(size, 3);
    EXPECT_EQ(decide(content), 2);
    Record(WriteContent("r" + std::to_string(size), content));
    EXPECT_EQ(decide(content), 1);
    std::string changedTail = content;
    changedTail.back() = static_cast<char>(changedTail.back() ^ 1);
    EXPECT_EQ(decide(changedTail), 2);
  }
  check.Uninit();
}

}  // namespace
