// The dispatch database and the substitute engine: files recorded by the
// store are known to GetSendCount under the fingerprint the module queries.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/dispatch_db/dispatch_store.h"
#include "host/dispatch_db/dispatch_watch.h"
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

namespace watch {

// A watch on a database of one approved file, with the lines it says.
class DispatchWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = directory_ / "dispatch.db";
    approved_ = Approve(path_, "approved", 7);
  }

  // Records a file of `size` bytes in the database at `path`; its head digest.
  std::string Approve(const std::string& path, const std::string& name, uint8_t seed) {
    vorn_host::DispatchStore store;
    std::string error;
    EXPECT_TRUE(store.Open(path, error)) << error;
    const std::string file = directory_ / name;
    host_test::WriteFile(file, Content(100, seed));
    vorn_host::FingerprintRecord recorded;
    EXPECT_TRUE(store.RecordFile(file, recorded, error)) << error;
    return recorded.head;
  }

  int32_t Ask(const std::string& head, vorn_host::DispatchFault& fault) {
    return watch_.SendCount(head.data(), 32, nullptr, 0, nullptr, 0, fault);
  }

  // The lines said since the last call.
  std::string Said() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }

  host_test::TempDir directory_;
  std::string path_;
  std::string approved_;
  std::ostringstream out_;
  vorn_host::DispatchWatch watch_{directory_ / "dispatch.db", std::chrono::milliseconds(50), out_};
};

void Corrupt(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.write(std::string(100, '\x5a').data(), 100);
}

void Truncate(const std::string& path) { std::filesystem::resize_file(path, 0); }

struct FaultCase {
  const char* name;
  void (*damage)(const std::string& path);
  vorn_host::DispatchFault fault;
  std::vector<std::string> lines;  // what is said, in order, once each
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class DispatchFaultTest : public DispatchWatchTest, public testing::WithParamInterface<FaultCase> {};

// A database damaged under a running engine is noticed at the next query:
// the approved file is refused with the fault named, each line is said
// once however often the engine is asked, and nothing is created in its
// place; once the database is back it answers again, with a line.
TEST_P(DispatchFaultTest, IsNoticedAtTheNextQueryAndRefusesTheApprovedFile) {
  vorn_host::DispatchFault fault = vorn_host::DispatchFault::kNone;
  EXPECT_EQ(Ask(approved_, fault), 1);
  const std::string saved = directory_ / "saved.db";
  std::filesystem::copy_file(path_, saved);
  GetParam().damage(path_);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Ask(approved_, fault), -1);
    EXPECT_EQ(fault, GetParam().fault);
  }
  const std::string said = Said();
  size_t from = 0;
  for (const std::string& line : GetParam().lines) {
    const size_t at = said.find(line, from);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << said;
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << line << " twice in\n" << said;
    from = at;
  }
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), static_cast<long>(GetParam().lines.size())) << said;
  if (GetParam().fault == vorn_host::DispatchFault::kMissing) {
    EXPECT_FALSE(std::filesystem::exists(path_));
  }

  std::filesystem::rename(saved, path_);
  EXPECT_EQ(Ask(approved_, fault), 1);
  EXPECT_EQ(fault, vorn_host::DispatchFault::kNone);
  EXPECT_NE(Said().find("answers again"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Damage, DispatchFaultTest,
                         testing::Values(FaultCase{"Removed",
                                                   [](const std::string& path) { std::filesystem::remove(path); },
                                                   vorn_host::DispatchFault::kMissing,
                                                   {"is missing: every file"}},
                                         FaultCase{"Truncated",
                                                   Truncate,
                                                   vorn_host::DispatchFault::kUnreadable,
                                                   {"was truncated: opened afresh", "is unreadable ("}},
                                         FaultCase{"Corrupted",
                                                   Corrupt,
                                                   vorn_host::DispatchFault::kUnreadable,
                                                   {"is unreadable (file is not a database)"}}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A database replaced by another under a running engine: the next query is
// answered from the new one, with one line, and what only the old one
// approved is refused.
TEST_F(DispatchWatchTest, AReplacedDatabaseIsOpenedAfresh) {
  vorn_host::DispatchFault fault = vorn_host::DispatchFault::kNone;
  EXPECT_EQ(Ask(approved_, fault), 1);
  const std::string other = directory_ / "other.db";
  const std::string otherApproved = Approve(other, "other", 9);
  std::filesystem::rename(other, path_);
  EXPECT_EQ(Ask(approved_, fault), 0);
  EXPECT_EQ(Ask(otherApproved, fault), 1);
  EXPECT_EQ(fault, vorn_host::DispatchFault::kNone);
  const std::string said = Said();
  EXPECT_NE(said.find("dispatch database " + path_ + " was replaced: opened afresh"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A database another process keeps locked (exclusively, so that even a
// reader of the write-ahead log waits): each query waits the busy wait and
// is refused as busy; once the lock goes it answers again.
TEST_F(DispatchWatchTest, ALockedDatabaseIsRefusedAsBusy) {
  vorn_host::DispatchFault fault = vorn_host::DispatchFault::kNone;
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(holder);
  EXPECT_EQ(Ask(approved_, fault), -1);
  EXPECT_EQ(fault, vorn_host::DispatchFault::kBusy);
  EXPECT_NE(Said().find("is locked by another process"), std::string::npos);
  sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(Ask(approved_, fault), 1);
  EXPECT_NE(Said().find("answers again"), std::string::npos);
}

}  // namespace watch

}  // namespace
