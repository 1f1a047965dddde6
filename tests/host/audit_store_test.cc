// The substitute audit report service stores what it receives; the store
// lists it back and exports it as JSON lines.

#include "host/module_external/audit_store.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <sstream>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"
#include "tests/host/host_test_support.h"

namespace {

ObjectHolder<IAuditReportService> CreateAuditService() {
  void* library = dlopen(VORN_FRAMEWORK_DIR "/module.framework.external", RTLD_NOW | RTLD_LOCAL);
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

// Every submission is stored as received and answered with code 0; one
// without a document is refused and stores nothing.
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
  vorn_host::WriteJsonLines({{1, "web_upload_log", 1700000000, R"({"fields": [1, 2]})"},
                             {2, "file_audit", 1700000001, "plain \"text\""}},
                            out);
  EXPECT_EQ(out.str(),
            "{\"id\":1,\"type\":\"web_upload_log\",\"received_at\":1700000000,\"document\":{\"fields\":[1,2]}}\n"
            "{\"id\":2,\"type\":\"file_audit\",\"received_at\":1700000001,\"document\":\"plain \\\"text\\\"\"}\n");
}

}  // namespace
