#pragma once
// Set-up shared by the logger's scenario tests: each scenario is its own
// executable, because the logger reads its configuration once per process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "framework/framework_interfaces.h"
#include "tests/support/framework_double.h"

namespace logger_test {

inline std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A fresh directory, holding "dslog.dat" with `config` when given.
inline std::string LogConfigDirectory(const std::string& scenario, const std::optional<std::string>& config) {
  const std::filesystem::path directory =
      std::filesystem::path(testing::TempDir()) / ("vorn_log_" + scenario + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  if (config) std::ofstream(directory / "dslog.dat", std::ios::binary) << *config;
  return directory.string();
}

// Loads the whole framework and names the directory of "dslog.dat" before the
// first log statement of the process.
class FrameworkWithLogConfig : public testing::Environment {
 public:
  FrameworkWithLogConfig(std::string scenario, std::optional<std::string> config)
      : scenario_(std::move(scenario)), config_(std::move(config)) {}
  void SetUp() override {
    ASSERT_TRUE(framework_double::LoadAll());
    FrameworkDoubleSetPath(kPathLogConfigDirectory, Widen(LogConfigDirectory(scenario_, config_)).c_str());
  }

 private:
  std::string scenario_;
  std::optional<std::string> config_;
};

// The line text a statement at `line` frames.
inline std::u16string Framed(int line, const std::u16string& function, const std::u16string& message, int lastError = 0,
                             int errorNumber = 0) {
  return u"line:" + Widen(std::to_string(line)) + u" " + function + u": " + message + u" LastError=" +
         Widen(std::to_string(lastError)) + u" errno=" + Widen(std::to_string(errorNumber));
}

}  // namespace logger_test
