// Sixteen host threads send a mix of uploads through Filter while another
// thread changes the policy every few milliseconds and webmail uploads of
// different threads interleave: every call is answered with a verdict, and
// replaying the inspected requests on one thread in the order the module took
// them (its request lock's order, which the traffic dump's numbering records)
// gives every request the same verdict.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/module_on_host.h"

namespace {

namespace fs = std::filesystem;
using namespace module_on_host;

constexpr int kThreads = 16;
constexpr int kRounds = 4;

// The requests of one thread, each named in its URL by "soak=<thread>-<n>".
// Webmail uploads share names across threads, so they replace one another.
std::vector<std::string> ThreadRequests(int thread) {
  std::vector<std::string> requests;
  auto tag = [&] { return "soak=" + std::to_string(thread) + "-" + std::to_string(requests.size()); };
  const std::string mailName = "report" + std::to_string(thread % 3) + ".doc";
  for (int round = 0; round < kRounds; ++round) {
    requests.push_back(MultipartUpload("/upload?" + tag(), "plan.txt", "allowed text"));
    requests.push_back(MultipartUpload("/upload?" + tag(), "tool.exe", "MZ forbidden type"));
    requests.push_back(OctetStreamUpload("other.example", "/put/a.bin?" + tag(), "raw bytes"));
    requests.push_back("GET /index.html?" + tag() + " HTTP/1.1\r\nHost: files.example.test\r\n\r\n");
    for (int chunk = 0; chunk < 3; ++chunk)
      requests.push_back(Mail163Chunk("/upxmail/upload?" + tag(), mailName, "t" + std::to_string(round), 9, "abc"));
    requests.push_back(QQAnnouncement(tag(), "plan" + std::to_string(thread % 2) + ".txt", "M5", 5));
    requests.push_back(QQChunk("/ftn_handler/?" + tag(), "M5", "ab"));
    requests.push_back(QQChunk("/ftn_handler/?" + tag(), "M5", "cde"));
  }
  return requests;
}

std::string SoakTag(const std::string& request) {
  const size_t start = request.find("soak=");
  if (start == std::string::npos) return {};
  const size_t end = request.find_first_not_of("0123456789-", start + 5);
  return request.substr(start, end - start);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The dumped requests (files "http_<process>_<sequence>.data") in the order of their sequence numbers.
std::vector<std::string> DumpedRequests(const fs::path& folder) {
  std::map<uint64_t, std::string> bySequence;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    const size_t separator = file.rfind('_');
    if (!file.starts_with("http_") || !file.ends_with(".data") || separator == std::string::npos) continue;
    bySequence[std::stoull(file.substr(separator + 1))] = ReadFile(entry.path());
  }
  std::vector<std::string> requests;
  for (auto& [sequence, request] : bySequence) requests.push_back(std::move(request));
  return requests;
}

TEST(ConcurrencySoak, EveryCallIsAnsweredAndALockOrderReplayAgrees) {
  FrameworkRoot root;
  ASSERT_TRUE(root.Ready());
  // Every inspected request is dumped, numbered in the order the request lock admitted it.
  const fs::path dumpFolder = fs::path(root.Path()) / "appdata" / "TELVAR Norvale" / "LOG" / "VornWebFlowOutFileCtrl";
  fs::create_directories(dumpFolder);
  setenv("VORN_COMMON_APPDATA", (fs::path(root.Path()) / "appdata").c_str(), 1);
  const fs::path dumpSettings = fs::path(root.Settings().baseDirectory) / "vorn" / "VornWebFlowOutFileCtrl.ini";
  std::ofstream(dumpSettings) << "[Debug]\nMode=1\n";

  std::map<std::string, int32_t> verdicts;
  size_t requestCount = 0;
  {
    auto module = StartModule(Policy(0));
    ASSERT_NE(module, nullptr);
    std::vector<std::vector<std::string>> requests;
    std::vector<std::vector<int32_t>> answers(kThreads);
    for (int t = 0; t < kThreads; ++t) requests.push_back(ThreadRequests(t));

    std::atomic<bool> go{false};
    std::atomic<int> running{kThreads};
    std::atomic<int> policyChanges{0};
    std::thread policyThread([&] {
      while (!go.load()) std::this_thread::yield();
      for (int variant = 1; running.load() > 0; ++variant) {
        root.WritePolicy(Policy(variant % 2));
        module->DeliverPolicy(Policy(variant % 2));
        ++policyChanges;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (const std::string& request : requests[t]) answers[t].push_back(module->Judge("10.1.2.3", 80, request));
        --running;
      });
    }
    go = true;
    for (auto& worker : workers) worker.join();
    policyThread.join();
    EXPECT_GT(policyChanges.load(), 0);

    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(answers[t].size(), requests[t].size());
      for (size_t i = 0; i < requests[t].size(); ++i) {
        EXPECT_GE(answers[t][i], 0);
        EXPECT_LE(answers[t][i], 2);
        verdicts[SoakTag(requests[t][i])] = answers[t][i];
      }
      requestCount += requests[t].size();
    }
  }

  const std::vector<std::string> lockOrder = DumpedRequests(dumpFolder);
  // A request that arrives while a policy refresh has the defaults in place
  // is not inspected: answered 0 before the dump and the analysers.
  std::set<std::string> dumped;
  for (const std::string& request : lockOrder) dumped.insert(SoakTag(request));
  ASSERT_EQ(dumped.size(), lockOrder.size());
  for (const auto& [tag, verdict] : verdicts) {
    if (dumped.count(tag) == 0) {
      EXPECT_EQ(verdict, 0) << tag << " was not inspected";
    }
  }
  EXPECT_LE(lockOrder.size(), requestCount);
  EXPECT_GT(lockOrder.size(), requestCount / 2);
  fs::remove(dumpSettings);
  root.WritePolicy(Policy(0));
  auto replay = StartModule(Policy(0));
  ASSERT_NE(replay, nullptr);
  size_t webmailFiles = 0;
  for (const std::string& request : lockOrder) {
    const std::string tag = SoakTag(request);
    const int32_t verdict = replay->Judge("10.1.2.3", 80, request);
    EXPECT_EQ(verdict, verdicts[tag]) << tag;
    const bool webmailChunk = request.find("Host: mail.163.com") != std::string::npos ||
                              request.find("Host: sz.mail.ftn.qq.com") != std::string::npos;
    if (webmailChunk && verdict != 0) ++webmailFiles;
  }
  // Interleaving replaces uploads in progress, but some complete.
  EXPECT_GT(webmailFiles, 0u);
  std::map<int32_t, size_t> verdictCounts;
  for (const auto& [tag, verdict] : verdicts) ++verdictCounts[verdict];
  EXPECT_GT(verdictCounts[1], 0u);
  EXPECT_GT(verdictCounts[2], 0u);
}

}  // namespace
