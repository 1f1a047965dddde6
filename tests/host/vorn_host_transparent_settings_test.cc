// The transparent mode's settings in framework.ini [proxy], which the proxy
// and the rules both read: defaults, each key's accepted values, and the
// refusals that would make the rules and the proxy disagree or loop.

#include "host/vorn_host/transparent_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorn_host {
namespace {

class TransparentSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("vorn-transparent-settings-" + std::to_string(getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  bool Load(const std::string& proxySection, TransparentSettings& settings, std::string& error) {
    std::ofstream(root_ / "framework.ini") << "[proxy]\n" << proxySection;
    return LoadTransparentSettings(root_.string(), settings, error);
  }

  std::filesystem::path root_;
};

TEST_F(TransparentSettingsTest, DefaultsWithoutKeys) {
  TransparentSettings settings;
  std::string error;
  ASSERT_TRUE(Load("", settings, error)) << error;
  EXPECT_EQ(settings.rules.proxyPort, kDefaultTransparentPort);
  EXPECT_EQ(settings.rules.proxyMark, kDefaultTransparentMark);
  EXPECT_EQ(settings.rules.ports, (std::vector<uint16_t>{80, 443}));
  EXPECT_FALSE(settings.rules.redirectLoopback);
  EXPECT_TRUE(settings.relaysOtherProtocols);
}

TEST_F(TransparentSettingsTest, EveryKeyRead) {
  TransparentSettings settings;
  std::string error;
  ASSERT_TRUE(
      Load("transparent_listen=4000\ntransparent_ports=80,8080\ntransparent_mark=0x10\n"
           "transparent_loopback=redirect\ntransparent_other=close\n",
           settings, error))
      << error;
  EXPECT_EQ(settings.rules.proxyPort, 4000);
  EXPECT_EQ(settings.rules.ports, (std::vector<uint16_t>{80, 8080}));
  EXPECT_EQ(settings.rules.proxyMark, 0x10u);
  EXPECT_TRUE(settings.rules.redirectLoopback);
  EXPECT_FALSE(settings.relaysOtherProtocols);
}

TEST_F(TransparentSettingsTest, RefusedValuesNameTheirKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"transparent_listen=0\n", "transparent_listen"},
      {"transparent_listen=70000\n", "transparent_listen"},
      {"transparent_ports=80,,443\n", "transparent_ports"},
      {"transparent_mark=0\n", "transparent_mark"},  // unmarked: the proxy's own connections would loop
      {"transparent_mark=0x100000000\n", "transparent_mark"},
      {"transparent_mark=-1\n", "transparent_mark"},
      {"transparent_loopback=yes\n", "transparent_loopback"},
      {"transparent_other=drop\n", "transparent_other"},
      {"transparent_listen=443\n", "transparent_listen must not be one of transparent_ports"},
  };
  for (const auto& [section, named] : cases) {
    TransparentSettings settings;
    std::string error;
    EXPECT_FALSE(Load(section, settings, error)) << section;
    EXPECT_NE(error.find(named), std::string::npos) << section << ": " << error;
  }
}

TEST_F(TransparentSettingsTest, ModeIsForwardOrTransparent) {
  bool transparent = true;
  std::string error;
  std::ofstream(root_ / "framework.ini") << "[proxy]\nmode=transparent\n";
  ASSERT_TRUE(TransparentModeSet(root_.string(), transparent, error));
  EXPECT_TRUE(transparent);
  std::ofstream(root_ / "framework.ini") << "[proxy]\nmode=reverse\n";
  EXPECT_FALSE(TransparentModeSet(root_.string(), transparent, error));
  EXPECT_NE(error.find("[proxy] mode"), std::string::npos);
}

}  // namespace
}  // namespace vorn_host
