// The root's [tls] settings: read with their defaults, a relative CA file
// counted from the root, and values that are not understood or name a file
// that cannot be read refused (the proxy then does not start) rather than
// read as off.

#include <gtest/gtest.h>

#include <filesystem>

#include "host/tls/tls_interception.h"
#include "tests/host/host_test_support.h"
#include "tests/support/case_name.h"

namespace vorn_tls {
namespace {

TEST(TlsSettingsTest, ReadsEverySettingAndCountsPathsFromTheRoot) {
  host_test::TempDir root;
  std::filesystem::create_directories(root / "certs");
  host_test::WriteFile(root / "certs/origins.pem", "");
  host_test::WriteFile(root / "framework.ini",
                       "[tls]\nintercept=true\npass_through=*.bank.example, pinned.test\n"
                       "upstream_ca_file=certs/origins.pem\nleaf_cache=5\n");
  TlsSettings settings;
  std::string error;
  ASSERT_TRUE(LoadTlsSettings(root.Path(), settings, error)) << error;
  EXPECT_TRUE(settings.intercept);
  EXPECT_EQ(settings.passThrough, "*.bank.example, pinned.test");
  EXPECT_EQ(settings.upstreamCaFile, root / "certs/origins.pem");
  EXPECT_EQ(settings.leafCacheSize, 5u);
}

TEST(TlsSettingsTest, DefaultsWithoutTheSection) {
  host_test::TempDir root;
  TlsSettings settings;
  std::string error;
  ASSERT_TRUE(LoadTlsSettings(root.Path(), settings, error)) << error;
  EXPECT_FALSE(settings.intercept);
  EXPECT_EQ(settings.upstreamCaFile, "");
  EXPECT_EQ(settings.leafCacheSize, kDefaultLeafCacheSize);
}

struct BadSettingCase {
  const char* title;
  const char* line;
};

class BadTlsSettingTest : public testing::TestWithParam<BadSettingCase> {};

TEST_P(BadTlsSettingTest, IsRefused) {
  host_test::TempDir root;
  host_test::WriteFile(root / "framework.ini", std::string("[tls]\n") + GetParam().line + "\n");
  TlsSettings settings;
  std::string error;
  EXPECT_FALSE(LoadTlsSettings(root.Path(), settings, error));
  EXPECT_NE(error.find("[tls]"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Settings, BadTlsSettingTest,
                         testing::Values(BadSettingCase{"InterceptMaybe", "intercept=maybe"},
                                         BadSettingCase{"CacheZero", "leaf_cache=0"},
                                         BadSettingCase{"CacheNotANumber", "leaf_cache=many"},
                                         BadSettingCase{"UpstreamCaFileMissing", "upstream_ca_file=no-such.pem"}),
                         [](const testing::TestParamInfo<BadSettingCase>& info) { return CaseName(info.param.title); });

}  // namespace
}  // namespace vorn_tls
