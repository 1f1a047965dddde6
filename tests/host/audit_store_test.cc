// The substitute audit report service stores what it receives; the store
// lists it back and exports it as JSON lines.

#include "host/module_external/audit_store.h"
#include "host/module_external/audit_writer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"
#include "host/common/observer_hooks.h"
#include "tests/host/host_test_support.h"

namespace {

void* AuditLibrary() { return dlopen(VORN_FRAMEWORK_DIR "/module.framework.external", RTLD_NOW | RTLD_LOCAL); }

// Waits until the service's writer has stored what was submitted.
void FlushAuditRecords() {
  auto flush = reinterpret_cast<VornFlushAuditRecordsFn>(dlsym(AuditLibrary(), vorn_host::kFlushAuditRecordsExport));
  ASSERT_NE(flush, nullptr);
  flush();
}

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

// Every submission is queued, answered with code 0 and stored as received;
// one without a document is refused and stores nothing.
TEST_F(AuditStoreTest, StoresEverySubmission) {
  const auto service = CreateAuditService();
  ASSERT_TRUE(service);
  const int64_t before = std::time(nullptr);
  SubmitResult result{-1, {}};
  service->SubmitLog(&result, "web_upload_log", R"({"fields":[{"name":"result"}]})", 0);
  EXPECT_EQ(result.code, 0);
  EXPECT_STREQ(result.msg, "queued");
  service->SubmitLog(&result, "file_audit", "not json \xE4\xBD\xA0", 0);
  EXPECT_EQ(result.code, 0);
  service->SubmitLog(&result, "web_upload_log", nullptr, 0);
  EXPECT_NE(result.code, 0);

  FlushAuditRecords();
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
          EXPECT_TRUE(writer.Submit({"web_upload_log", 1, std::to_string(t * kEach + i), {"10.0.0.1", "", 5, "", ""}}));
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
// be opened at all counts its records as failed.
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
    vorn_host::AuditWriter writer(path, 4);
    testing::internal::CaptureStderr();
    size_t accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 12; ++i) accepted += writer.Submit({"web_upload_log", 1, "{}", {}}) ? 1 : 0;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LT(accepted, 12u);
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    writer.Flush();
    const vorn_host::AuditWriterCounters counted = writer.Counters();
    EXPECT_EQ(counted.dropped, 12u - accepted);
    EXPECT_EQ(counted.stored, accepted);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("audit record dropped, the queue to " + path + " is full"),
              std::string::npos);
  }
  sqlite3_close(other);

  vorn_host::AuditWriter unwritable(directory / "no/such/dir/audit.db");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(unwritable.Submit({"web_upload_log", 1, "{}", {}}));
  unwritable.Flush();
  EXPECT_EQ(unwritable.Counters().failed, 1u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("1 audit records not stored in"), std::string::npos);
}

}  // namespace
