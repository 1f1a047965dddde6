// The module's Filter on the requests of the performance table, each beside
// its baseline in the same run: http_parser_execute over the same bytes
// with no callbacks, the least any judging of those bytes costs. For the
// uploads the MD5 pass over the file is shown too, the one cost a judged
// upload cannot avoid.
//
// The module runs over the substitute framework on a temporary root laid
// out like `vorn-host init` does; the uploaded files are approved in its
// dispatch database, so the whole decision runs and allows them.
//
// Targets: Filter of a plain GET with uploads controlled <= 1.5 x its
// baseline; Filter with the master switch off <= 50 ns.

#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/common/framework_root.h"
#include "host/dispatch_db/dispatch_store.h"
#include "host/runtime/http_event.h"
#include "host/runtime/module_host.h"
#include "host/vorn_host/root_layout.h"
#include "text/text_utils.h"

namespace {

namespace fs = std::filesystem;

// Each figure is the median of this many runs.
constexpr int kRepetitions = 5;
constexpr char kRemoteAddress[] = "192.0.2.30";
constexpr uint32_t kRemotePort = 80;

std::string Policy(bool enabled, bool audit) {
  const char* on = enabled ? "true" : "false";
  const char* report = audit ? "true" : "false";
  return std::string(R"({"client_management": {
  "net_protection.web_upload.enabled": )") +
         on + R"(,
  "net_protection.web_upload.large_file.enabled": true,
  "net_protection.web_upload.large_file.max_value": 50,
  "net_protection.web_upload.large_file.permit": 0,
  "net_protection.web_upload.white_list.list": [{"url": "files.example.test", "type": "txt,pdf"}],
  "net_protection.web_upload.dlp.enabled": true,
  "net_protection.web_upload.log_report.enabled": )" +
         report + R"(,
  "net_protection.web_upload.message.enabled": false,
  "net_protection.web_upload.message": "Blocked."}})";
}

std::string Get() {
  return "GET /index.html?lang=en HTTP/1.1\r\nHost: www.example.test\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
         "Accept: text/html,application/xhtml+xml\r\nAccept-Language: en-US,en;q=0.5\r\n"
         "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n\r\n";
}

std::string FileOf(size_t size) {
  std::string content(size, '\0');
  uint32_t state = 20260101;
  for (char& c : content) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return content;
}

std::string MultipartUpload(const std::string& content) {
  const std::string body =
      "------VornBenchBoundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"report.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      content + "\r\n------VornBenchBoundary--\r\n";
  return "POST /upload HTTP/1.1\r\nHost: uploads.example.test\r\n"
         "Content-Type: multipart/form-data; boundary=----VornBenchBoundary\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The root, the module over it and the approved files, for the whole run.
class ModuleUnderTest {
 public:
  bool Start(const std::vector<std::string>& approvedFiles, std::string& error) {
    if (directory_.Path().empty()) return Fail("no temporary directory", error);
    root_ = directory_.Path() + "/root";
    std::vector<vorn_host::LaidOutFile> files;
    if (!vorn_host::LayOutRoot(root_, VORN_FRAMEWORK_DIR, files, error)) return false;
    vorn_host::UseRoot(root_);
    settings_ = vorn_host::LoadFrameworkSettings(root_);
    vorn_host::DispatchStore store;
    if (!store.Open(vorn_host::DispatchDatabasePath(settings_), error)) return false;
    for (size_t i = 0; i < approvedFiles.size(); ++i) {
      const std::string path = directory_.Path() + "/approved" + std::to_string(i);
      std::ofstream(path, std::ios::binary) << approvedFiles[i];
      vorn_host::FingerprintRecord recorded;
      if (!store.RecordFile(path, recorded, error)) return false;
    }
    vorn_host::LoadFailure failure;
    if (!host_.Load(VORN_FRAMEWORK_DIR, VORN_MODULE_PATH, failure)) return Fail(failure.Describe(), error);
    if (!host_.Init()) return Fail("the module does not initialise", error);
    return true;
  }

  void UsePolicy(const std::string& text) {
    std::ofstream(settings_.policyFile, std::ios::trunc) << text;
    host_.DeliverPolicy(text);
  }

  vorn_host::ModuleHost& Host() { return host_; }

 private:
  static bool Fail(const std::string& what, std::string& error) {
    error = what;
    return false;
  }

  vorn_host::TemporaryDirectory directory_;
  std::string root_;
  vorn_host::FrameworkSettings settings_;
  vorn_host::ModuleHost host_;
};

ModuleUnderTest* theModule = nullptr;

struct FilterCase {
  const char* name;
  std::string request;
  std::string policy;
  int32_t verdict;          // what the module must answer
  const std::string* file;  // its MD5 pass is shown, when given
};

void Baseline(benchmark::State& state, const std::string& request) {
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  http_parser parser;
  for (auto _ : state) {
    http_parser_init(&parser, HTTP_REQUEST);
    benchmark::DoNotOptimize(http_parser_execute(&parser, &settings, request.data(), request.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}

void Filter(benchmark::State& state, const FilterCase& c) {
  theModule->UsePolicy(c.policy);
  const vorn_host::HttpEvent event(kRemoteAddress, kRemotePort, c.request);
  if (theModule->Host().Judge(event) != c.verdict) {
    state.SkipWithError("unexpected verdict");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(theModule->Host().Judge(event));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.request.size()));
}

void Md5(benchmark::State& state, const std::string& file) {
  for (auto _ : state) benchmark::DoNotOptimize(Md5Hex(file.data(), file.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

// Passes every run on to the console and keeps the median time per
// iteration of each benchmark's repetitions, to print each Filter figure
// over its baseline at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        nanoseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }

  void PrintRatios(const std::vector<FilterCase>& cases) const {
    std::printf("\n%-28s %14s %14s %14s %9s %9s\n", "case", "Filter ns", "baseline ns", "MD5 ns", "/base", "/MD5");
    for (const FilterCase& c : cases) {
      const double filter = Time(std::string("Filter/") + c.name);
      const double baseline = Time(std::string("Baseline/") + c.name);
      const double md5 = c.file ? Time(std::string("Md5/") + c.name) : 0;
      if (filter == 0 || baseline == 0) continue;  // left out by --benchmark_filter
      std::printf("%-28s %14.1f %14.1f %14.1f %9.2f", c.name, filter, baseline, md5, filter / baseline);
      if (md5 > 0) std::printf(" %9.2f", filter / md5);
      std::printf("\n");
    }
    std::printf("targets: Get /base <= 1.5; SwitchOff Filter <= 50 ns\n");
  }

 private:
  double Time(const std::string& name) const {
    const auto found = nanoseconds_.find(name);
    return found == nanoseconds_.end() ? 0 : found->second;
  }

  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string kibibyte = FileOf(1024);
  const std::string mebibyte = FileOf(1 << 20);
  ModuleUnderTest module;
  std::string error;
  if (!module.Start({kibibyte, mebibyte}, error)) {
    std::fprintf(stderr, "filter_bench: %s\n", error.c_str());
    return 1;
  }
  theModule = &module;

  const std::vector<FilterCase> cases = {
      {"Get", Get(), Policy(true, true), 0, nullptr},
      {"SwitchOff", MultipartUpload(kibibyte), Policy(false, true), 0, nullptr},
      {"Upload1KiB_AuditOn", MultipartUpload(kibibyte), Policy(true, true), 1, &kibibyte},
      {"Upload1KiB_AuditOff", MultipartUpload(kibibyte), Policy(true, false), 1, &kibibyte},
      {"Upload1MiB_AuditOn", MultipartUpload(mebibyte), Policy(true, true), 1, &mebibyte},
      {"Upload1MiB_AuditOff", MultipartUpload(mebibyte), Policy(true, false), 1, &mebibyte},
  };
  // Each Filter right after its baseline, so that both see the same machine.
  for (const FilterCase& c : cases) {
    const auto repeated = [](benchmark::internal::Benchmark* b) {
      b->Repetitions(kRepetitions)->ReportAggregatesOnly();
    };
    repeated(benchmark::RegisterBenchmark((std::string("Baseline/") + c.name).c_str(), Baseline, c.request));
    if (c.file) repeated(benchmark::RegisterBenchmark((std::string("Md5/") + c.name).c_str(), Md5, *c.file));
    repeated(benchmark::RegisterBenchmark((std::string("Filter/") + c.name).c_str(), Filter, c));
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(cases);
  benchmark::Shutdown();
  return 0;
}
