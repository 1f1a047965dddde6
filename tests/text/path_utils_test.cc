#include "text/path_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

std::u16string ModulePath(const std::filesystem::path& path) {
  return platform::BytesToUtf16(platform::kCodePageUtf8, path.string());
}

// The extension comes from the last component only and keeps its letter case.
TEST(GetFileExtension, TakesTheLastDotOfTheLastComponent) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\work\\report.DOCX", u".DOCX"},
      {u"C:\\work.v2\\report", u""},
      {u"C:\\work.v2/report", u""},
      {u"archive.tar.gz", u".gz"},
      {u"dir/.profile", u".profile"},
      {u"name.", u"."},
      {u"", u""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(GetFileExtension(path), extension);
}

// One backslash between the parts; an absolute name stands alone; quotes go first.
TEST(JoinPath, JoinsWithExactlyOneBackslash) {
  struct Case {
    std::u16string directory;
    std::u16string name;
    std::u16string joined;
  };
  const Case cases[] = {
      {u"C:\\base\\", u"\\vorn", u"C:\\base\\vorn"},
      {u"C:\\base//", u"/vorn", u"C:\\base\\vorn"},
      {u"C:\\base", u"D:\\other\\x.ini", u"D:\\other\\x.ini"},
      {u"C:\\base", u"D:/other", u"D:/other"},
      {u"C:\\base", u"\\\\server\\share", u"\\\\server\\share"},
      {u"", u"\\\\\\name", u"\\\\\\name"},
      {u"", u"\\name", u"name"},
      {u"\\", u"name", u"name"},
      {u"\"C:\\base\"", u"'name'", u"C:\\base\\name"},
      {u"C:\\base", u"D:", u"C:\\base\\D:"},
      {u"\"", u"x", u"\"\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.directory, c.name), c.joined);
}

class ExistingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test process: ctest runs the cases of this fixture at once.
    directory_ = std::filesystem::path(::testing::TempDir()) / ("path_utils_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
    file_ = directory_ / "settings.ini";
    std::ofstream(file_) << "[Debug]\n";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::filesystem::path directory_;
  std::filesystem::path file_;
};

// Files exist, directories and missing paths do not; quotes around the path are removed.
TEST_F(ExistingFileTest, ReportsOnlyExistingFiles) {
  EXPECT_TRUE(IsExistingFile(ModulePath(file_)));
  EXPECT_TRUE(IsExistingFile(u"\"" + ModulePath(file_) + u"\""));
  EXPECT_FALSE(IsExistingFile(ModulePath(directory_)));
  EXPECT_FALSE(IsExistingFile(ModulePath(directory_ / "missing.ini")));
  EXPECT_FALSE(IsExistingFile(u""));
  EXPECT_EQ(GetFileAttributesLongPath(ModulePath(directory_)), platform::kFileAttributeDirectory);
  EXPECT_EQ(GetFileAttributesLongPath(u"C:\\missing\\file"), platform::kInvalidFileAttributes);
}

// The folder named by the environment is created and returned.
TEST_F(ExistingFileTest, CommonAppDataFolderIsCreated) {
  const std::filesystem::path folder = directory_ / "appdata";
  setenv("VORN_COMMON_APPDATA", folder.c_str(), 1);
  EXPECT_EQ(GetCommonAppDataFolder(), ModulePath(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  unsetenv("VORN_COMMON_APPDATA");
}

}  // namespace
