// The webmail settings file: defaults, overrides and unusable limits.

#include "extract/webmail_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

class WebmailSettingsTest : public testing::Test {
 protected:
  std::u16string WriteSettings(const std::string& text) {
    const std::string path = testing::TempDir() + "webmail_settings_test_" + std::to_string(getpid()) + ".ini";
    EXPECT_TRUE(platform::WriteWholeFile(platform::BytesToUtf16(platform::kCodePageUtf8, path), text));
    return platform::BytesToUtf16(platform::kCodePageUtf8, path);
  }
};

// Without a settings file the services' own hosts and a 256 MiB limit apply.
TEST_F(WebmailSettingsTest, MissingFileGivesDefaults) {
  const WebmailSettings settings = ReadWebmailSettings(u"/nonexistent/dir/settings.ini");
  EXPECT_EQ(settings.mail163Host, "mail.163.com");
  EXPECT_EQ(settings.qqMailHosts[0], "mail.qq.com");
  EXPECT_EQ(settings.qqMailHosts[1], "mail.ftn.qq.com");
  EXPECT_EQ(settings.qqMailHosts[2], "btfs.ftn.qq.com");
  EXPECT_EQ(settings.qqMailHosts[3], "ctfs.ftn.qq.com");
  EXPECT_EQ(settings.accumulationLimit, 256u * 1024 * 1024);
}

// Every key overrides its default; keys are found in any letter case and an
// empty value is kept as empty.
TEST_F(WebmailSettingsTest, KeysOverrideDefaults) {
  const WebmailSettings settings = ReadWebmailSettings(
      WriteSettings("[Debug]\nMail163Host=wrong.section\n"
                    "[webmail]\nmail163host = mail.163.example\nQQMailHost=qq.example\nQQMailUploadHost1=up1.example\n"
                    "QQMailUploadHost2=\nQQMailUploadHost3=up3.example\nMaxAccumulatedBytes=4096\n"));
  EXPECT_EQ(settings.mail163Host, "mail.163.example");
  EXPECT_EQ(settings.qqMailHosts[0], "qq.example");
  EXPECT_EQ(settings.qqMailHosts[1], "up1.example");
  EXPECT_EQ(settings.qqMailHosts[2], "");
  EXPECT_EQ(settings.qqMailHosts[3], "up3.example");
  EXPECT_EQ(settings.accumulationLimit, 4096u);
}

// A limit that is not a positive number keeps the default, so that no
// setting can switch the bound off.
TEST_F(WebmailSettingsTest, UnusableLimitKeepsTheDefault) {
  for (const char* value : {"0", "-5", "lots", ""}) {
    const WebmailSettings settings =
        ReadWebmailSettings(WriteSettings(std::string("[Webmail]\nMaxAccumulatedBytes=") + value + "\n"));
    EXPECT_EQ(settings.accumulationLimit, kDefaultAccumulationLimit) << value;
  }
}

// [Extraction]: the raw upload types replace the default list (an empty
// value leaves none), decoding and resumable collections are on unless set to 0.
TEST_F(WebmailSettingsTest, ExtractionKeys) {
  const WebmailSettings defaults = ReadWebmailSettings(WriteSettings("[Webmail]\nMail163Host=x\n"));
  EXPECT_TRUE(defaults.decodeContentEncoding);
  EXPECT_TRUE(defaults.resumableUploads);
  EXPECT_EQ(defaults.rawUploadTypes.size(), 18u);
  EXPECT_EQ(defaults.rawUploadTypes.front(), "application/pdf");
  EXPECT_EQ(defaults.rawUploadTypes[11], "application/vnd.ms-*");

  const WebmailSettings set = ReadWebmailSettings(
      WriteSettings("[extraction]\nRawUploadTypes = Text/Plain, ,image/* \nDecodeContentEncoding=0\n"
                    "ResumableUploads=0\n"));
  EXPECT_EQ(set.rawUploadTypes, (std::vector<std::string>{"text/plain", "image/*"}));
  EXPECT_FALSE(set.decodeContentEncoding);
  EXPECT_FALSE(set.resumableUploads);

  const WebmailSettings empty = ReadWebmailSettings(
      WriteSettings("[Extraction]\nRawUploadTypes=\nDecodeContentEncoding=yes\nResumableUploads=\n"));
  EXPECT_TRUE(empty.rawUploadTypes.empty());
  EXPECT_TRUE(empty.decodeContentEncoding) << "only 0 switches decoding off";
  EXPECT_TRUE(empty.resumableUploads) << "only 0 switches the collections off";
}

// The settings of judging files by their bytes: switches off only at 0, a
// minimum that is not a positive number keeps 1024.
TEST_F(WebmailSettingsTest, TrueTypeKeys) {
  const WebmailSettings defaults = ReadWebmailSettings(WriteSettings("[Extraction]\n"));
  EXPECT_TRUE(defaults.sniffBodies);
  EXPECT_TRUE(defaults.trueTypeRule);
  EXPECT_EQ(defaults.carrierMinBytes, 1024u);

  const WebmailSettings off =
      ReadWebmailSettings(WriteSettings("[Extraction]\nSniffBodies=0\nTrueTypeRule=0\nCarrierMinBytes=4096\n"));
  EXPECT_FALSE(off.sniffBodies);
  EXPECT_FALSE(off.trueTypeRule);
  EXPECT_EQ(off.carrierMinBytes, 4096u);

  for (const char* value : {"0", "-5", "many"}) {
    const WebmailSettings kept = ReadWebmailSettings(
        WriteSettings(std::string("[Extraction]\nSniffBodies=no\nCarrierMinBytes=") + value + "\n"));
    EXPECT_TRUE(kept.sniffBodies) << "only 0 switches sniffing off";
    EXPECT_EQ(kept.carrierMinBytes, 1024u) << value;
  }
}

}  // namespace
