// Many host threads reach a fresh module at once: the set-up steps run once,
// the late callers wait for them, and every call returns a verdict.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/host_interfaces.h"
#include "framework/host_records.h"
#include "tests/support/framework_double.h"

namespace {

constexpr char kRequest[] =
    "POST /upload HTTP/1.1\r\nHost: files.example.com\r\nContent-Type: application/octet-stream\r\n"
    "Content-Length: 5\r\n\r\nhello";

struct RequestEvent {
  std::vector<uint8_t> event = std::vector<uint8_t>(host_record::kNetFilterEventSize, 0);
  std::vector<uint8_t> block = std::vector<uint8_t>(host_record::kNetDataBlockSize, 0);

  RequestEvent() {
    std::memcpy(event.data() + host_record::kRemoteAddressOffset, "10.1.2.3", 9);
    host_record::WriteAt<uint32_t>(event.data(), host_record::kRemotePortOffset, 80);
    host_record::WriteAt<int32_t>(event.data(), host_record::kInspectionClassOffset, 2);
    host_record::WriteAt<uint32_t>(event.data(), host_record::kEventTypeOffset, 1);
    host_record::WriteAt<const void*>(event.data(), host_record::kPayloadOffset, block.data());
    host_record::WriteAt<uint32_t>(block.data(), host_record::kDataLengthOffset, sizeof kRequest - 1);
    host_record::WriteAt<const void*>(block.data(), host_record::kDataPointerOffset, kRequest);
  }
  const NetFilterEvent* Event() const { return reinterpret_cast<const NetFilterEvent*>(event.data()); }
};

size_t CountLines(const std::u16string& needle) {
  size_t count = 0;
  for (const auto& line : framework_double::LoggedLines())
    if (line.text.find(needle) != std::u16string::npos) ++count;
  return count;
}

TEST(ModuleConcurrency, InitRunsOnceWhileManyThreadsFilter) {
  ASSERT_TRUE(framework_double::LoadAll());
  void* library = dlopen(VORN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<CreateDlpModuleFn>(dlsym(library, "CreateDlpModule"));
  DLPSUBMODULE::IDlpModule* module = create();
  DLPSUBMODULE::INetFilterHandler* handler = module->GetNetFilterHandler();

  constexpr int kThreads = 16;
  constexpr int kCallsPerThread = 50;
  const RequestEvent request;
  std::atomic<bool> go{false};
  std::atomic<int> badVerdicts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kCallsPerThread; ++i) {
        const int32_t verdict = handler->Filter(request.Event());
        if (verdict < 0 || verdict > 2) ++badVerdicts;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(badVerdicts.load(), 0);
  EXPECT_EQ(CountLines(u"CWebUploadFileCtrl::Init: Enter"), 1u);
  module->Release();
}

}  // namespace
