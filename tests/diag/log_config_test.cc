// Reading "dslog.dat": which lines count, how keys and values are matched and
// where reading stops.

#include "diag/log_config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kModuleKey[] = "VornWebFlowOutFileCtrl_log_level";

struct ConfigCase {
  const char* name;
  std::string text;
  int32_t threshold;
  bool debuggerOutput;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class LogConfigTest : public testing::TestWithParam<ConfigCase> {};

// The file's text gives the threshold and output switch of the case.
TEST_P(LogConfigTest, AppliesFile) {
  diag::LogConfig config;
  diag::ApplyLogConfigText(GetParam().text, kModuleKey, config);
  EXPECT_EQ(config.threshold, GetParam().threshold);
  EXPECT_EQ(config.debuggerOutput, GetParam().debuggerOutput);
}

const std::string k300Bytes(300, 'x');
const std::string k255Bytes(255, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, LogConfigTest,
    testing::Values(ConfigCase{"Empty", "", 30, false}, ConfigCase{"LevelOnly", "log_level=25", 25, false},
                    ConfigCase{"ModuleKeyAfterLevel", "log_level=40\nVornWebFlowOutFileCtrl_log_level=25\n", 25, false},
                    ConfigCase{"ModuleKeyBeforeLevel", "VornWebFlowOutFileCtrl_log_level=25\nlog_level=40\n", 25,
                               false},
                    ConfigCase{"LastLevelWins", "log_level=40\nlog_level=35\n", 35, false},
                    ConfigCase{"DebugViewOn", "log_to_debugview=1\n", 30, true},
                    ConfigCase{"DebugViewTrue", "log_to_debugview=true\n", 30, false},
                    ConfigCase{"DebugView01", "log_to_debugview=01\n", 30, false},
                    ConfigCase{"BlankBeforeEqualsInDebugView", "log_to_debugview =1\n", 30, false},
                    ConfigCase{"BlankBeforeEqualsInLevel", "log_level =25\n", 30, false},
                    ConfigCase{"BlankAfterEquals", "log_level= 25\n", 25, false},
                    ConfigCase{"KeysAreCaseSensitive", "LOG_LEVEL=25\n", 30, false},
                    ConfigCase{"CrLfLines", "log_to_debugview=1\r\nlog_level=25\r\n", 25, true},
                    ConfigCase{"EmptyLineStops", "log_to_debugview=1\n\nlog_level=25\n", 30, true},
                    ConfigCase{"NoDigits", "log_level=abc\n", 0, false},
                    ConfigCase{"Negative", "log_level=-5\n", -5, false},
                    ConfigCase{"Overflow", "log_level=99999999999\n", 2147483647, false},
                    ConfigCase{"LineWithoutEqualsIgnored", "comment\nlog_level=25\n", 25, false},
                    ConfigCase{"LongLineStops", k300Bytes + "\nlog_level=25\n", 30, false},
                    ConfigCase{"LongLineKeepsItsStart", "log_level=25" + k300Bytes + "\nlog_level=40\n", 25, false},
                    ConfigCase{"Line255BytesIsWhole", k255Bytes + "\nlog_level=25\n", 25, false}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// Without the UTF-8 conversion the module key is "_log_level", which then is
// the key that wins.
TEST(LogConfigModuleKeyTest, FallbackModuleKey) {
  diag::LogConfig config;
  diag::ApplyLogConfigText("_log_level=20\nVornWebFlowOutFileCtrl_log_level=25\nlog_level=40\n", "_log_level", config);
  EXPECT_EQ(config.threshold, 20);
}

}  // namespace
