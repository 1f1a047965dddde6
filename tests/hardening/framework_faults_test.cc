// The module over a substitute framework with one service missing or
// misbehaving: it keeps answering, and the feature that needs the service is
// skipped. Without the policy service nothing is inspected; without a usable
// dispatch engine (no signature service, a truncated engine, an engine
// without GetSendCount) every file the white list does not settle is
// refused; without the audit or popup service, or with an audit service that
// answers errors, the verdicts stay those of the full framework.
//
// The framework stays loaded once loaded, so each case runs in a process of
// its own (a death-test child that runs the case and exits).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/module_zerivuze/engine_signature.h"
#include "tests/hardening/module_on_host.h"
#include "tests/support/case_name.h"

namespace {

namespace fs = std::filesystem;
using namespace module_on_host;

struct FrameworkFault {
  const char* title;
  // A framework library left out of the framework directory, or null.
  const char* absentLibrary;
  // Changes made to the laid-out root before the module starts, or null.
  std::function<bool(const FrameworkRoot& root)> breakRoot;
  bool messages;
  uint64_t capabilities;
  int32_t allowedUpload;  // a .txt file to the white-listed site
  int32_t otherUpload;    // an .exe file there, left to the dispatch database
};
void PrintTo(const FrameworkFault& f, std::ostream* out) { *out << f.title; }

std::string EnginePath(const FrameworkRoot& root) {
  return (fs::path(root.Settings().baseDirectory) / "dlp" / "x86" / "DispatchDB.dll").string();
}

// The engine file replaced by `bytes`; signed again when `sign`, so that only its content is wrong.
bool ReplaceEngine(const FrameworkRoot& root, const std::string& bytes, bool sign) {
  std::ofstream(EnginePath(root), std::ios::binary | std::ios::trunc) << bytes;
  std::string error;
  return !sign || vorn_host::SignEngine(root.Path(), error);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const FrameworkFault kFaults[] = {
    {"full framework", nullptr, nullptr, true, 12307, 1, 2},
    {"no policy service", "datamonplugin.ext", nullptr, false, 1, 0, 0},
    {"no signature services", "module.zerivuze", nullptr, false, 12307, 1, 2},
    {"no audit service", "module.framework.external", nullptr, false, 12307, 1, 2},
    {"no popup service", "module.popwinmgr", nullptr, true, 12307, 1, 2},
    // Its signature no longer matches. (A truncated engine signed as it is
    // would reach the system loader, which faults on segments past the end.)
    {"engine truncated", nullptr,
     [](const FrameworkRoot& root) { return ReplaceEngine(root, FileBytes(EnginePath(root)).substr(0, 4096), false); },
     false, 12307, 1, 2},
    {"engine without GetSendCount", nullptr,
     [](const FrameworkRoot& root) {
       return ReplaceEngine(root, FileBytes("/usr/lib/x86_64-linux-gnu/libz.so.1"), true);
     },
     false, 12307, 1, 2},
    {"audit service answering errors", nullptr,
     [](const FrameworkRoot& root) {
       // A database in a directory that does not exist: every submission fails.
       std::ofstream(root.Path() + "/framework.ini", std::ios::app) << "\n[audit]\ndatabase=missing/audit.db\n";
       return true;
     },
     false, 12307, 1, 2},
};

// The framework directory without `absent`: links to every other library. A
// required library is stood in for by a link to another one, which the
// module does not find under the missing library's name.
std::string FrameworkDirectoryWithout(const std::string& absent, const std::string& parent) {
  const fs::path directory = fs::path(parent) / "framework";
  fs::create_directories(directory);
  for (const auto& entry : fs::directory_iterator(VORN_FRAMEWORK_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name != absent) fs::create_symlink(entry.path(), directory / name);
  }
  if (absent == "datamonplugin.ext")
    fs::create_symlink(fs::path(VORN_FRAMEWORK_DIR) / "ZeriVuze.dll", directory / absent);
  return directory.string();
}

// Whether every answer of the case is the expected one.
bool FaultCaseAnswersAsExpected(const FrameworkFault& fault) {
  FrameworkRoot root;
  bool ok = root.Ready() && (!fault.breakRoot || fault.breakRoot(root));
  const std::string frameworkDirectory =
      fault.absentLibrary ? FrameworkDirectoryWithout(fault.absentLibrary, root.Path()) : VORN_FRAMEWORK_DIR;
  std::string policy = Policy(0);
  if (fault.messages)
    policy.replace(policy.find("\"net_protection.web_upload.message.enabled\": false"), 50,
                   "\"net_protection.web_upload.message.enabled\": true ");
  root.WritePolicy(policy);
  vorn_host::ModuleHost module;
  vorn_host::LoadFailure failure;
  if (ok && !(module.Load(frameworkDirectory, VORN_MODULE_PATH, failure) && module.Init())) {
    std::fprintf(stderr, "%s\n", failure.Describe().c_str());
    ok = false;
  }
  if (ok) {
    module.DeliverPolicy(policy);
    const uint64_t capabilities = module.Capabilities();
    const int32_t allowed = module.Judge("10.1.2.3", 80, MultipartUpload("/upload", "plan.txt", "allowed text"));
    const int32_t other = module.Judge("10.1.2.3", 80, MultipartUpload("/upload", "tool.exe", "MZ unknown"));
    std::fprintf(stderr, "capabilities %llu, verdicts %d and %d\n", static_cast<unsigned long long>(capabilities),
                 allowed, other);
    ok = capabilities == fault.capabilities && allowed == fault.allowedUpload && other == fault.otherUpload;
  }
  return ok;
}

// Runs the case in this (child) process; the exit code gives the outcome.
[[noreturn]] void RunFaultCase(const FrameworkFault& fault) {
  const bool ok = FaultCaseAnswersAsExpected(fault);
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}

class FrameworkFaults : public ::testing::TestWithParam<FrameworkFault> {};

TEST_P(FrameworkFaults, TheModuleAnswersAndSkipsWhatNeedsTheService) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunFaultCase(GetParam()), ::testing::ExitedWithCode(0), "");
}

std::string FaultName(const ::testing::TestParamInfo<FrameworkFault>& info) { return CaseName(info.param.title); }

INSTANTIATE_TEST_SUITE_P(Services, FrameworkFaults, ::testing::ValuesIn(kFaults), FaultName);

}  // namespace
