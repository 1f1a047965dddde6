// Every allocation of a representative request sequence, one at a time, is
// made to fail: the failure reaches the caller as std::bad_alloc or the
// module answers anyway, no lock stays held, nothing leaks, and the same
// sequence without the failure gets the same answers as before.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "host/runtime/service_observers.h"
#include "tests/hardening/allocation_probe.h"
#include "tests/hardening/module_on_host.h"
#include "tests/support/case_name.h"

namespace {

using namespace module_on_host;

// The answers of one run of a scenario; -1 for a step that threw.
using Answers = std::vector<int64_t>;

struct Scenario {
  const char* title;
  // Runs the steps with `run` (a fresh number each time, for webmail uploads
  // that must not continue an earlier run's upload).
  std::function<Answers(vorn_host::ModuleHost& module, const FrameworkRoot& root, int run)> steps;
};
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.title; }

// The step's answer, or -1 when one of its allocations failed.
int64_t Guarded(const std::function<int64_t()>& step) {
  try {
    const allocation_probe::FaultWindow window;
    return step();
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// A verdict, or -1 when an allocation failed.
int64_t Judge(vorn_host::ModuleHost& module, const std::string& request) {
  const int64_t answer = Guarded([&] { return module.Judge("10.1.2.3", 80, request); });
  EXPECT_TRUE(answer >= -1 && answer <= 2) << answer;
  return answer;
}

const Scenario kScenarios[] = {
    {"multipart upload",
     [](vorn_host::ModuleHost& module, const FrameworkRoot&, int) {
       return Answers{Judge(module, MultipartUpload("/upload", "tool.exe", "MZ forbidden")),
                      Judge(module, MultipartUpload("/upload", "plan.txt", "allowed text"))};
     }},
    {"three chunk webmail upload",
     [](vorn_host::ModuleHost& module, const FrameworkRoot&, int run) {
       Answers answers;
       const std::string tag = "t" + std::to_string(run);
       for (const char* data : {"abc", "def", "ghi"})
         answers.push_back(Judge(module, Mail163Chunk("/upxmail/upload?cid=1", "report.doc", tag, 9, data)));
       return answers;
     }},
    {"policy refresh",
     [](vorn_host::ModuleHost& module, const FrameworkRoot& root, int run) {
       root.WritePolicy(Policy(run % 2));
       const int64_t delivered = Guarded([&] { return module.DeliverPolicy(Policy(run % 2)) ? 1 : 0; });
       const int64_t capabilities = Guarded([&] { return static_cast<int64_t>(module.Capabilities()); });
       return Answers{delivered, capabilities, Judge(module, MultipartUpload("/upload", "plan.pdf", "%PDF"))};
     }},
};

class AllocationFailure : public ::testing::TestWithParam<Scenario> {};

TEST_P(AllocationFailure, EveryFailingAllocationLeavesTheModuleSound) {
  FrameworkRoot root;
  ASSERT_TRUE(root.Ready());
  auto module = StartModule(Policy(0));
  ASSERT_NE(module, nullptr);
  const Scenario& scenario = GetParam();
  int run = 0;
  const Answers expected = scenario.steps(*module, root, ++run);
  for (int64_t answer : expected) ASSERT_NE(answer, -1);
  // Once more, so that what the module builds on first use is in place.
  ASSERT_EQ(scenario.steps(*module, root, ++run), expected);
  // The audit service writes on a thread of its own: its queue is emptied
  // before each count, so that only what the module keeps is compared.
  vorn_host::FlushAuditRecords();
  const size_t liveBefore = allocation_probe::LiveBytes();

  uint64_t failures = 0;
  for (uint64_t n = 1;; ++n) {
    allocation_probe::FailAllocation(n);
    scenario.steps(*module, root, ++run);
    const bool failed = allocation_probe::FailureHappened();
    allocation_probe::FailAllocation(0);
    if (!failed) break;
    ++failures;
    // A lock left held would stop this run; a damaged state would change its answers.
    ASSERT_EQ(scenario.steps(*module, root, ++run), expected) << "after failing allocation " << n;
  }
  EXPECT_GT(failures, 10u);
  vorn_host::FlushAuditRecords();
  // Allocations that outlive a run (caches, logs) would grow with every failure.
  EXPECT_LE(allocation_probe::LiveBytes(), liveBefore + 64 * 1024) << "after " << failures << " failed allocations";
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) { return CaseName(info.param.title); }

INSTANTIATE_TEST_SUITE_P(Scenarios, AllocationFailure, ::testing::ValuesIn(kScenarios), ScenarioName);

}  // namespace
