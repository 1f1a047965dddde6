// The substitute audit report service stores what it receives; the store
// lists it back and exports it as JSON lines.

#include "host/module_external/audit_store.h"
#include "host/module_external/audit_writer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"
#include "host/common/observer_hooks.h"
#include "tests/host/host_test_support.h"

namespace {

void* AuditLibrary() { return dlopen(VORN_FRAMEWORK_DIR "/module.framework.external", RTLD_NOW | RTLD_LOCAL); }

ObjectHolder<IAuditReportService> CreateAuditService() {
  void* library = AuditLibrary();
  auto factory = reinterpret_cast<CreateTelvarObjectFn>(library ? dlsym(library, "CreateTelvarObject") : nullptr);
  void* out = nullptr;
  if (factory) factory(&iid::kAuditReportService, &out);
  return ObjectHolder<IAuditReportService>::Adopt(static_cast<IAuditReportService*>(out));
}

class AuditStoreTest : public testing::Test {
 protected:
  void SetUp() override { setenv("VORN_HOST_ROOT", root_.Path().c_str(), 1); }

  std::vector<vorn_host::AuditRecord> StoredRecords() const {
    vorn_host::AuditStore store;
    std::vector<vorn_host::AuditRecord> records;
    std::string error;
    EXPECT_TRUE(store.Open(vorn_host::AuditDatabasePath(root_.Path()), error)) << error;
    EXPECT_TRUE(store.List(records, error)) << error;
    return records;
  }

  host_test::TempDir root_;
};

// Every submission is stored before it is answered with code 0, as received;
// one without a document is refused and stores nothing.
TEST_F(AuditStoreTest, StoresEverySubmission) {
  const auto service = CreateAuditService();
  ASSERT_TRUE(service);
  const int64_t before = std::time(nullptr);
  SubmitResult result{-1, {}};
  service->SubmitLog(&result, "web_upload_log", R"({"fields":[{"name":"result"}]})", 0);
  EXPECT_EQ(result.code, 0);
  EXPECT_STREQ(result.msg, "stored");
  service->SubmitLog(&result, "file_audit", "not json \xE4\xBD\xA0", 0);
  EXPECT_EQ(result.code, 0);
  service->SubmitLog(&result, "web_upload_log", nullptr, 0);
  EXPECT_NE(result.code, 0);

  const auto records = StoredRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].logType, "web_upload_log");
  EXPECT_EQ(records[0].document, R"({"fields":[{"name":"result"}]})");
  EXPECT_EQ(records[1].logType, "file_audit");
  EXPECT_EQ(records[1].document, "not json \xE4\xBD\xA0");
  EXPECT_GE(records[0].receivedAt, before);
  EXPECT_LE(records[1].receivedAt, static_cast<int64_t>(std::time(nullptr)));
}

// The export writes one object per record, with a JSON document embedded
// and any other document as a string.
TEST(AuditExportTest, WritesOneJsonLinePerRecord) {
  std::ostringstream out;
  vorn_host::WriteJsonLines({{1, "web_upload_log", 1700000000, R"({"fields": [1, 2]})", {}},
                             {2, "file_audit", 1700000001, "plain \"text\"", {}}},
                            out);
  EXPECT_EQ(out.str(),
            "{\"id\":1,\"type\":\"web_upload_log\",\"received_at\":1700000000,\"document\":{\"fields\":[1,2]}}\n"
            "{\"id\":2,\"type\":\"file_audit\",\"received_at\":1700000001,\"document\":\"plain \\\"text\\\"\"}\n");
}

std::vector<vorn_host::AuditRecord> ListRecords(const std::string& path) {
  vorn_host::AuditStore store;
  std::vector<vorn_host::AuditRecord> records;
  std::string error;
  EXPECT_TRUE(store.Open(path, error)) << error;
  EXPECT_TRUE(store.List(records, error)) << error;
  return records;
}

// Waits, a bounded time, until the writer holds nothing.
bool WaitUntilStored(const vorn_host::AuditWriter& writer) {
  for (int i = 0; i < 100 && writer.Counters().held != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return writer.Counters().held == 0;
}

// The writer on its own: what several threads queue is all stored by a
// clean stop, whatever was still queued when it began.
TEST(AuditWriterTest, AStopWritesEverythingQueued) {
  host_test::TempDir directory;
  const std::string path = directory / "audit.db";
  constexpr int kThreads = 4, kEach = 500;
  {
    vorn_host::AuditWriter writer(path);
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t)
      submitters.emplace_back([&writer, t] {
        for (int i = 0; i < kEach; ++i)
          EXPECT_NE(writer.Submit({"web_upload_log", 1, std::to_string(t * kEach + i), {"10.0.0.1", "", 5, "", ""}}),
                    vorn_host::AuditSubmitResult::kDropped);
      });
    for (std::thread& submitter : submitters) submitter.join();
    writer.Stop();
    const vorn_host::AuditWriterCounters counted = writer.Counters();
    EXPECT_EQ(counted.queued, static_cast<uint64_t>(kThreads * kEach));
    EXPECT_EQ(counted.stored, counted.queued);
    EXPECT_EQ(counted.failed + counted.dropped, 0u);
  }
  vorn_host::AuditStore store;
  std::vector<vorn_host::AuditRecord> records;
  std::string error;
  ASSERT_TRUE(store.Open(path, error)) << error;
  ASSERT_TRUE(store.List(records, error)) << error;
  EXPECT_EQ(records.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(records.front().context.client, "10.0.0.1");
  EXPECT_EQ(records.front().context.fileSize, 5);
}

// A database held by another writer stalls the queue: a submission to a
// full queue returns after a short wait, is dropped and counted; once the
// database is free the queued records are stored. A database that cannot
// be opened at all holds its records, and counts them as failed when the
// writer stops.
TEST(AuditWriterTest, AFullQueueDropsAndAFailedWriteCounts) {
  host_test::TempDir directory;
  const std::string path = directory / "audit.db";
  vorn_host::AuditStore holder;
  std::string error;
  ASSERT_TRUE(holder.Open(path, error)) << error;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    vorn_host::AuditWriterSettings settings;
    settings.capacity = 4;
    vorn_host::AuditWriter writer(path, settings);
    testing::internal::CaptureStderr();
    size_t accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 12; ++i)
      accepted += writer.Submit({"web_upload_log", 1, "{}", {}}) != vorn_host::AuditSubmitResult::kDropped ? 1 : 0;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LT(accepted, 12u);
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitUntilStored(writer));
    const vorn_host::AuditWriterCounters counted = writer.Counters();
    EXPECT_EQ(counted.dropped, 12u - accepted);
    EXPECT_EQ(counted.stored, accepted);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("audit record dropped, the queue to " + path + " is full"),
              std::string::npos);
  }
  sqlite3_close(other);

  vorn_host::AuditWriter unwritable(directory / "no/such/dir/audit.db");
  testing::internal::CaptureStderr();
  EXPECT_EQ(unwritable.Submit({"web_upload_log", 1, "{}", {}}), vorn_host::AuditSubmitResult::kHeld);
  unwritable.Flush();
  EXPECT_EQ(unwritable.Counters().late, 1u);
  EXPECT_EQ(unwritable.Counters().held, 1u);
  unwritable.Stop();
  EXPECT_EQ(unwritable.Counters().failed, 1u);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("cannot be stored"), std::string::npos) << lines;
  EXPECT_NE(lines.find("1 audit records lost, not stored in"), std::string::npos) << lines;
}

// A VFS over the default one whose sync fails while `failing` is set: the
// writer's commit with full durability meets a failing fsync.
class FailingSyncVfs {
 public:
  static constexpr char kName[] = "vorn-test-failing-sync";
  static FailingSyncVfs& Registered() {
    static FailingSyncVfs* const vfs = new FailingSyncVfs;
    return *vfs;
  }
  std::atomic<bool> failing{false};
  std::atomic<int> syncs{0};

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;  // follows this struct in the same allocation
  };

  FailingSyncVfs() : real_(sqlite3_vfs_find(nullptr)) {
    vfs_ = *real_;
    vfs_.zName = kName;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
    methods_.iVersion = 3;
    methods_.xClose = [](sqlite3_file* f) {
      const int closed = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
      return closed;
    };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return Real(f)->pMethods->xRead(Real(f), b, n, o);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      FailingSyncVfs& vfs = Registered();
      ++vfs.syncs;
      return vfs.failing ? SQLITE_IOERR_FSYNC : Real(f)->pMethods->xSync(Real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); };
    methods_.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
    };
    methods_.xFileControl = [](sqlite3_file* f, int o, void* a) {
      return Real(f)->pMethods->xFileControl(Real(f), o, a);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    };
    methods_.xShmMap = [](sqlite3_file* f, int r, int s, int e, void volatile** p) {
      return Real(f)->pMethods->xShmMap(Real(f), r, s, e, p);
    };
    methods_.xShmLock = [](sqlite3_file* f, int o, int n, int l) {
      return Real(f)->pMethods->xShmLock(Real(f), o, n, l);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return Real(f)->pMethods->xFetch(Real(f), o, n, p);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return Real(f)->pMethods->xUnfetch(Real(f), o, p);
    };
    sqlite3_vfs_register(&vfs_, 0);
  }

  static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto& self = *static_cast<FailingSyncVfs*>(vfs->pAppData);
    File* wrapper = reinterpret_cast<File*>(file);
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    const int opened = self.real_->xOpen(self.real_, name, wrapper->real, flags, outFlags);
    wrapper->base.pMethods = opened == SQLITE_OK ? &self.methods_ : nullptr;
    return opened;
  }

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  sqlite3_io_methods methods_{};
};

// Each answer waits for its record's commit; an fsync that fails leaves the
// record held and the answer goes after the wait, one line saying so for
// the whole failure; once the disk syncs again every held record is stored
// once, in order, and a line says so.
TEST(AuditWriterTest, AFailingFsyncHoldsRecordsUntilTheDiskSyncsAgain) {
  host_test::TempDir directory;
  const std::string path = directory / "audit.db";
  FailingSyncVfs& vfs = FailingSyncVfs::Registered();
  vorn_host::AuditWriterSettings settings;
  settings.durability = vorn_host::AuditDurability::kPowerLoss;
  settings.vfs = FailingSyncVfs::kName;
  vorn_host::AuditWriter writer(path, settings);
  testing::internal::CaptureStderr();
  const int syncsBefore = vfs.syncs;
  EXPECT_EQ(writer.Submit({"web_upload_log", 1, "first", {}}), vorn_host::AuditSubmitResult::kStored);
  EXPECT_GT(vfs.syncs, syncsBefore);  // full durability syncs at the commit

  vfs.failing = true;
  constexpr int kHeld = 5;
  for (int i = 0; i < kHeld; ++i)
    EXPECT_EQ(writer.Submit({"web_upload_log", 1, "held " + std::to_string(i), {}}),
              vorn_host::AuditSubmitResult::kHeld);
  EXPECT_EQ(writer.Counters().late, static_cast<uint64_t>(kHeld));
  EXPECT_EQ(writer.Counters().held, static_cast<uint64_t>(kHeld));
  vfs.failing = false;
  ASSERT_TRUE(WaitUntilStored(writer));
  EXPECT_EQ(writer.Submit({"web_upload_log", 1, "last", {}}), vorn_host::AuditSubmitResult::kStored);
  writer.Stop();

  const std::string lines = testing::internal::GetCapturedStderr();
  const size_t said = lines.find("answers no longer wait for their records");
  ASSERT_NE(said, std::string::npos) << lines;
  EXPECT_EQ(lines.find("answers no longer wait", said + 1), std::string::npos) << lines;
  EXPECT_NE(lines.find("again; answers wait for their records"), std::string::npos) << lines;
  std::vector<std::string> documents;
  for (const vorn_host::AuditRecord& record : ListRecords(path)) documents.push_back(record.document);
  EXPECT_EQ(documents, (std::vector<std::string>{"first", "held 0", "held 1", "held 2", "held 3", "held 4", "last"}));
  EXPECT_EQ(writer.Counters().failed + writer.Counters().dropped, 0u);
}

// A full file system under the audit store (a small tmpfs, mounted when
// the test may): records are held and the answers go; once space is back
// every held record is stored.
TEST(AuditWriterTest, AFullFileSystemHoldsRecordsUntilSpaceIsBack) {
  host_test::TempDir directory;
  if (mount("vorn-audit-test", directory.Path().c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "): the full file system is not tried";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{directory.Path()};
  const std::string path = directory / "audit.db";
  const std::string filler = directory / "filler";
  vorn_host::AuditWriter writer(path);
  EXPECT_EQ(writer.Submit({"web_upload_log", 1, "before", {}}), vorn_host::AuditSubmitResult::kStored);
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 1024 && fill.write(block.data(), block.size()).flush(); ++i) {
    }
  }
  testing::internal::CaptureStderr();
  const std::string document(4096, 'd');
  int held = 0;
  for (int i = 0; i < 40; ++i)
    held += writer.Submit({"web_upload_log", 1, document, {}}) == vorn_host::AuditSubmitResult::kHeld;
  EXPECT_GT(held, 0);
  std::filesystem::remove(filler);
  const bool stored = WaitUntilStored(writer);
  writer.Stop();
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stored) << lines;
  EXPECT_NE(lines.find("cannot be stored"), std::string::npos) << lines;
  EXPECT_EQ(ListRecords(path).size(), 41u);
  EXPECT_EQ(writer.Counters().failed + writer.Counters().dropped, 0u);
}

// A submitter that does not wait is called back once, when its record is
// stored, or false when the store fails first (a database another writer
// holds) and then counted as late; the record is stored afterwards all the
// same.
TEST(AuditWriterTest, AWaiterIsCalledBackOnceStoredOrWhenItsWaitRunsOut) {
  host_test::TempDir directory;
  const std::string path = directory / "audit.db";
  vorn_host::AuditWriter writer(path);
  const auto calledBack = [&writer](const std::string& document) {
    std::promise<bool> stored;
    writer.WhenStored(writer.Enqueue({"web_upload_log", 1, document, {}}),
                      [&stored](bool outcome) { stored.set_value(outcome); });
    return stored.get_future().get();
  };
  EXPECT_TRUE(calledBack("first"));
  EXPECT_EQ(writer.Counters().late, 0u);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(calledBack("held"));
  EXPECT_EQ(writer.Counters().late, 1u);
  sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(WaitUntilStored(writer));
  EXPECT_TRUE(calledBack("last"));
  writer.Stop();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("cannot be stored (database is locked)"), std::string::npos) << lines;
  EXPECT_EQ(ListRecords(path).size(), 3u);
}

}  // namespace
