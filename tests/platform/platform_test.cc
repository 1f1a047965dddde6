// The Linux stand-ins behave like the system calls the module was written
// against: conversions with the default character, INI rules, paths.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "tests/support/case_name.h"

namespace {

struct ConversionCase {
  const char* what;
  uint32_t codePage;
  std::string bytes;
  std::u16string text;
};

class BytesToUtf16Test : public testing::TestWithParam<ConversionCase> {};

// Valid text converts exactly; an invalid sequence becomes U+FFFD.
TEST_P(BytesToUtf16Test, Converts) {
  EXPECT_EQ(platform::BytesToUtf16(GetParam().codePage, GetParam().bytes), GetParam().text) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(CodePages, BytesToUtf16Test,
                         testing::Values(ConversionCase{"gbk character", 936, "\xD6\xD0", u"\u4E2D"},
                                         ConversionCase{"utf-8 character", 65001, "\xE4\xB8\xAD", u"\u4E2D"},
                                         ConversionCase{"invalid utf-8 byte", 65001,
                                                        "a\xFF"
                                                        "b",
                                                        u"a\uFFFDb"},
                                         ConversionCase{"truncated utf-8 at end", 65001, "a\xE4\xB8", u"a\uFFFD\uFFFD"},
                                         ConversionCase{"embedded NUL kept", 65001, std::string("a\0b", 3),
                                                        std::u16string(u"a\0b", 3)},
                                         ConversionCase{"empty", 936, "", u""},
                                         ConversionCase{"ascii in gbk", 936, "/upload?a=1", u"/upload?a=1"},
                                         ConversionCase{"ascii in utf-8", 65001, "/upload?a=1", u"/upload?a=1"},
                                         ConversionCase{"active code page is gbk", 0, "\xD6\xD0", u"\u4E2D"},
                                         ConversionCase{"ascii then gbk", 936, "a\xD6\xD0", u"a\u4E2D"}),
                         [](const testing::TestParamInfo<ConversionCase>& info) { return CaseName(info.param.what); });

// A thread keeps its descriptors between conversions: a conversion that
// ended inside a character leaves no state behind for the next.
TEST(BytesToUtf16, ConversionAfterTruncatedInputStartsClean) {
  EXPECT_EQ(platform::BytesToUtf16(65001, "a\xE4\xB8"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(platform::BytesToUtf16(65001, "\xE4\xB8\xAD"), u"\u4E2D");
  EXPECT_EQ(platform::Utf16ToBytes(936, u"\xD800"), "?");
  EXPECT_EQ(platform::Utf16ToBytes(936, u"\u4E2D"), "\xD6\xD0");
}

// Each thread converts with descriptors of its own.
TEST(BytesToUtf16, ThreadsConvertAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 200; ++i) {
        if (platform::BytesToUtf16(936, "x\xD6\xD0") != u"x\u4E2D") ++wrong[t];
        if (platform::Utf16ToBytes(65001, u"\u4E2D") != "\xE4\xB8\xAD") ++wrong[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

struct BufferCase {
  const char* what;
  std::string bytes;
  size_t capacity;     // of both outputs, in their units
  size_t wideUnits;    // MultiByteToWideChar's result
  size_t narrowBytes;  // WideCharToMultiByte's result for the text back
};

class BufferConversionTest : public testing::TestWithParam<BufferCase> {};

// The buffer-shaped conversions count with no output, fill an output large
// enough and give 0 with E2BIG for a smaller one, ASCII text as other text.
TEST_P(BufferConversionTest, CountsFillsOrRefuses) {
  const BufferCase& c = GetParam();
  const std::u16string text = platform::BytesToUtf16(936, c.bytes);
  std::u16string wide(c.capacity + 1, u'#');
  EXPECT_EQ(platform::MultiByteToWideChar(936, c.bytes, wide.data(), c.capacity), c.wideUnits);
  EXPECT_EQ(platform::GetLastError(), c.wideUnits == 0 && c.capacity != 0 ? E2BIG : 0u);
  if (c.wideUnits != 0 && c.capacity != 0) {
    EXPECT_EQ(wide.substr(0, c.wideUnits), text);
  }
  EXPECT_EQ(wide[c.capacity], u'#');
  std::string narrow(c.capacity + 1, '#');
  EXPECT_EQ(platform::WideCharToMultiByte(936, text, narrow.data(), c.capacity), c.narrowBytes);
  if (c.narrowBytes != 0 && c.capacity != 0) {
    EXPECT_EQ(narrow.substr(0, c.narrowBytes), c.bytes);
  }
  EXPECT_EQ(narrow[c.capacity], '#');
}

INSTANTIATE_TEST_SUITE_P(AsciiAndGbk, BufferConversionTest,
                         testing::Values(BufferCase{"ascii counted", "abc", 0, 3, 3},
                                         BufferCase{"ascii fits exactly", "abc", 3, 3, 3},
                                         BufferCase{"ascii one unit short", "abc", 2, 0, 0},
                                         BufferCase{"gbk counted", "a\xD6\xD0", 0, 2, 3},
                                         BufferCase{"gbk fits", "a\xD6\xD0", 3, 2, 3},
                                         BufferCase{"gbk one byte short", "a\xD6\xD0", 2, 2, 0}),
                         [](const testing::TestParamInfo<BufferCase>& info) { return CaseName(info.param.what); });

// Text without a form in the code page becomes '?'.
TEST(Utf16ToBytes, UnmappableCharacterBecomesQuestionMark) {
  EXPECT_EQ(platform::Utf16ToBytes(936, u"a\u4E2Db"),
            "a\xD6\xD0"
            "b");
  EXPECT_EQ(platform::Utf16ToBytes(936, u"x\U0001F600y"), "x?y");
  EXPECT_EQ(platform::Utf16ToBytes(65001, u"\u4E2D"), "\xE4\xB8\xAD");
}

// An unknown code page converts nothing rather than guessing.
TEST(CodePage, UnknownCodePageGivesEmptyText) { EXPECT_EQ(platform::BytesToUtf16(4242424, "abc"), u""); }

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorn-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::u16string Path(const std::string& name) const { return platform::BytesToUtf16(65001, dir_ + "\\" + name); }
  std::string dir_;
};

using ProfileTest = TempDir;

// Section and key names ignore ASCII case; blanks are trimmed; quotes are
// removed; comments and other sections are skipped; integers take a sign,
// leading digits and hex.
TEST_F(ProfileTest, ReadsWithSystemRules) {
  const std::u16string ini = Path("settings.ini");
  ASSERT_TRUE(platform::WriteWholeFile(ini,
                                       "[Other]\r\nMode=9\r\n"
                                       "[ debug ]\r\n"
                                       ";Mode=7\r\n"
                                       "  mode  =  12abc  \r\n"
                                       "Address = \"10.0.0.1\"\r\n"
                                       "Hex=0x1F\r\n"
                                       "Negative=-5\r\n"
                                       "Junk=abc\r\n"
                                       "Empty=\r\n"));
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Debug", u"Mode", 1, ini), 12);
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Debug", u"Hex", 1, ini), 31);
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Debug", u"Negative", 1, ini), -5);
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Debug", u"Junk", 1, ini), 0);
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Debug", u"Empty", 1, ini), 0);
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Debug", u"Missing", 3, ini), 3);
  EXPECT_EQ(platform::GetPrivateProfileString(u"DEBUG", u"address", u"", ini), u"10.0.0.1");
  EXPECT_EQ(platform::GetPrivateProfileString(u"Debug", u"Missing", u"dflt", ini), u"dflt");
  EXPECT_EQ(platform::GetPrivateProfileInt(u"Debug", u"Mode", 4, Path("absent.ini")), 4);
}

using FileSystemTest = TempDir;

// Module paths with '\' reach the OS with '/'; attributes tell files from
// folders; private files are readable by their owner only.
TEST_F(FileSystemTest, PathsAttributesAndPrivateFiles) {
  const std::u16string file = Path("dump.data");
  EXPECT_EQ(platform::GetFileAttributes(file), platform::kInvalidFileAttributes);
  ASSERT_TRUE(platform::WritePrivateFile(file, std::string("a\0b", 3)));
  EXPECT_EQ(platform::GetFileAttributes(file) & platform::kFileAttributeDirectory, 0u);
  EXPECT_EQ(platform::GetFileAttributes(Path("")) & platform::kFileAttributeDirectory,
            platform::kFileAttributeDirectory);
  EXPECT_EQ(platform::ReadWholeFile(file).value_or(""), std::string("a\0b", 3));

  struct stat info {};
  ASSERT_EQ(stat(platform::ToOsPath(file).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(platform::WritePrivateFile(Path("missing\\folder\\x"), "x"));
  EXPECT_NE(platform::GetLastError(), 0u);
}

TEST(PathCombine, PutsOneSeparatorBetweenParts) {
  EXPECT_EQ(platform::PathCombine(u"C:\\base", u"dlp\\x86"), u"C:\\base\\dlp\\x86");
  EXPECT_EQ(platform::PathCombine(u"C:\\base\\", u"\\vorn"), u"C:\\base\\vorn");
  EXPECT_EQ(platform::PathCombine(u"", u"name"), u"name");
}

// The common folder comes from VORN_COMMON_APPDATA and is created when missing.
TEST_F(FileSystemTest, CommonAppDataFolderIsCreated) {
  const std::string folder = dir_ + "/common/appdata";
  setenv("VORN_COMMON_APPDATA", folder.c_str(), 1);
  EXPECT_EQ(platform::CommonAppDataFolder(), platform::BytesToUtf16(65001, folder));
  struct stat info {};
  EXPECT_EQ(stat(folder.c_str(), &info), 0);
  unsetenv("VORN_COMMON_APPDATA");
}

// A library that is not in the process is not found and is not loaded by the lookup.
TEST(Library, LookupNeverLoads) {
  EXPECT_EQ(platform::FindLoadedModule("libsqlite3.so.0"), nullptr);
  EXPECT_EQ(platform::FindLoadedModule("libsqlite3.so.0"), nullptr);
  EXPECT_EQ(platform::LoadLibraryAt(u"\\nonexistent\\DispatchDB.dll"), nullptr);
  EXPECT_FALSE(platform::LastLoaderError().empty());
}

}  // namespace
