// The substitute framework as the module reaches it: its libraries loaded by
// path and found by soname, objects made by CreateTelvarObject and the policy
// service by GetServiceInterface, and every operation called through the
// framework's interface declarations only.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"
#include "host/datamonplugin/policy_file.h"
#include "tests/host/host_test_support.h"

namespace {

void* LoadFrameworkLibrary(const char* fileName) {
  return dlopen((std::string(VORN_FRAMEWORK_DIR) + "/" + fileName).c_str(), RTLD_NOW | RTLD_GLOBAL);
}

CreateTelvarObjectFn Factory(const char* fileName) {
  return reinterpret_cast<CreateTelvarObjectFn>(dlsym(LoadFrameworkLibrary(fileName), "CreateTelvarObject"));
}

template <typename T>
ObjectHolder<T> Create(const char* fileName, const GUID& iid) {
  void* out = nullptr;
  Factory(fileName)(&iid, &out);
  return ObjectHolder<T>::Adopt(static_cast<T*>(out));
}

IPolicyService* PolicyService() {
  auto get =
      reinterpret_cast<GetServiceInterfaceFn>(dlsym(LoadFrameworkLibrary("datamonplugin.ext"), "GetServiceInterface"));
  return get ? get() : nullptr;
}

// Every test gets a framework root of its own, named as vorn-host names it.
class FrameworkTest : public testing::Test {
 protected:
  void SetUp() override { setenv("VORN_HOST_ROOT", root_.Path().c_str(), 1); }
  void WriteSettings(const std::string& text) { host_test::WriteFile(root_ / "framework.ini", text); }

  host_test::TempDir root_;
};

// The locator finds a loaded library by its soname and nothing else.
TEST_F(FrameworkTest, LocatorFindsLoadedModulesBySoname) {
  void* moduleBase = LoadFrameworkLibrary("module.base");
  ASSERT_NE(moduleBase, nullptr) << dlerror();
  auto locator = Create<IModuleLocator>("TelvarBase.dll", iid::kModuleLocator);
  ASSERT_TRUE(locator);

  void* found = locator->FindModule(u"module.base");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(dlsym(found, "CreateTelvarObject"), dlsym(moduleBase, "CreateTelvarObject"));
  EXPECT_EQ(locator->FindModule(u"module.unknown"), nullptr);
  EXPECT_EQ(locator->FindModule(u""), nullptr);
}

struct ObjectCase {
  const char* library;
  const GUID* iid;
};

const ObjectCase kObjects[] = {
    {"TelvarBase.dll", &iid::kModuleLocator}, {"TelvarBase.dll", &iid::kBaseService},
    {"TelvarBase.dll", &iid::kTelvarObject1}, {"TelvarBase.dll", &iid::kTelvarObject2},
    {"TelvarBase.dll", &iid::kTelvarObject3}, {"ZeriVuze.dll", &iid::kZeriVuzeObject},
    {"module.base", &iid::kBaseService},      {"module.base", &iid::kPathProvider},
    {"module.base", &iid::kMemoryAllocator},  {"module.base", &iid::kLogWriter},
};

// Every object answers its own identifier and ISmartUnknown with a reference,
// refuses others without writing the out pointer, and counts references.
TEST_F(FrameworkTest, EveryObjectFollowsTheObjectProtocol) {
  for (const ObjectCase& object : kObjects) {
    SCOPED_TRACE(object.library);
    void* created = nullptr;
    ASSERT_EQ(Factory(object.library)(object.iid, &created), kResultOk);
    auto* unknown = static_cast<ISmartUnknown*>(created);

    void* same = nullptr;
    EXPECT_EQ(unknown->QueryInterface(object.iid, &same), kResultOk);
    EXPECT_EQ(same, created);
    void* base = nullptr;
    EXPECT_EQ(unknown->QueryInterface(&iid::kSmartUnknown, &base), kResultOk);
    EXPECT_EQ(base, created);
    void* untouched = &base;
    EXPECT_EQ(unknown->QueryInterface(&iid::kActionReciver, &untouched), kResultNoInterface);
    EXPECT_EQ(untouched, &base);

    EXPECT_EQ(unknown->AddRef(), 4u);
    EXPECT_EQ(unknown->Release(), 3u);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
  }
}

// A factory asked for an identifier it does not make leaves the out pointer null.
TEST_F(FrameworkTest, FactoryRefusesUnknownIdentifiers) {
  for (const char* library : {"TelvarBase.dll", "ZeriVuze.dll", "module.base"}) {
    void* out = nullptr;
    EXPECT_EQ(Factory(library)(&iid::kActionReciver, &out), kResultNoInterface) << library;
    EXPECT_EQ(out, nullptr) << library;
  }
}

struct ToUtf16Case {
  uint32_t codePage;
  std::string bytes;
  std::u16string text;
};

// TelvarBase's base service converts bytes of a named code page to UTF-16.
TEST_F(FrameworkTest, ConvertsBytesToUtf16) {
  const ToUtf16Case cases[] = {
      {936, "\xD6\xD0\xCE\xC4.txt", u"中文.txt"},
      {65001, "\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
      {65001,
       "a\xFF"
       "b",
       u"a\uFFFDb"},
  };
  auto service = Create<IBaseService>("TelvarBase.dll", iid::kBaseService);
  ASSERT_TRUE(service);
  for (const ToUtf16Case& c : cases) {
    char16_t output[64];
    std::memset(output, 0xAB, sizeof(output));
    ConversionRecord record{c.codePage, static_cast<uint32_t>(c.bytes.size()), 64, 0, c.bytes.data(), output};
    EXPECT_EQ(service->Invoke(kInvokeBytesToUtf16, &record), kResultOk);
    EXPECT_EQ(std::u16string(output), c.text);
  }
}

// ...and UTF-16 to bytes of a named code page.
TEST_F(FrameworkTest, ConvertsUtf16ToBytes) {
  const ToUtf16Case cases[] = {
      {936, "\xD6\xD0\xCE\xC4.txt", u"中文.txt"},
      {65001, "\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
  };
  auto service = Create<IBaseService>("TelvarBase.dll", iid::kBaseService);
  ASSERT_TRUE(service);
  for (const ToUtf16Case& c : cases) {
    char output[64];
    std::memset(output, 0xAB, sizeof(output));
    ConversionRecord record{c.codePage, static_cast<uint32_t>(c.text.size()), 64, 0, c.text.data(), output};
    EXPECT_EQ(service->Invoke(kInvokeUtf16ToBytes, &record), kResultOk);
    EXPECT_EQ(std::string(output), c.bytes);
  }
}

// A result that does not fit with its NUL is refused, never written past the capacity.
TEST_F(FrameworkTest, ConversionRefusesAShortOutput) {
  auto service = Create<IBaseService>("TelvarBase.dll", iid::kBaseService);
  ASSERT_TRUE(service);
  const std::u16string text = u"abcd";
  char output[8];
  std::memset(output, 'x', sizeof(output));
  ConversionRecord record{65001, 4, 4, 0, text.data(), output};
  EXPECT_NE(service->Invoke(kInvokeUtf16ToBytes, &record), kResultOk);
  EXPECT_EQ(output[0], '\0');
  EXPECT_EQ(std::string(output + 1, 7), "xxxxxxx");

  record.capacity = 5;
  EXPECT_EQ(service->Invoke(kInvokeUtf16ToBytes, &record), kResultOk);
  EXPECT_EQ(std::string(output), "abcd");
}

// module.base answers whether a popup may be shown from [popup] allowed.
TEST_F(FrameworkTest, PopupQueryFollowsTheSetting) {
  const struct {
    const char* settings;
    int32_t flag;
  } cases[] = {{"", 1}, {"[popup]\nallowed=1\n", 1}, {"[popup]\nallowed=0\n", 0}};
  for (const auto& c : cases) {
    WriteSettings(c.settings);
    auto service = Create<IBaseService>("module.base", iid::kBaseService);
    ASSERT_TRUE(service);
    int32_t flag = 1;
    EXPECT_EQ(service->Invoke(kInvokeMayShowPopup, &flag), kResultOk);
    EXPECT_EQ(flag, c.flag) << c.settings;
    int32_t untouched = 7;
    EXPECT_NE(service->Invoke(kInvokeBytesToUtf16, &untouched), kResultOk);
    EXPECT_EQ(untouched, 7);
  }
}

// The two directories come from framework.ini, relative ones under the root.
TEST_F(FrameworkTest, PathsComeFromTheSettings) {
  auto defaults = Create<IPathProvider>("module.base", iid::kPathProvider);
  ASSERT_TRUE(defaults);
  const std::string root = root_.Path();
  auto narrow = [](const char16_t* text) { return std::string(text, text + std::char_traits<char16_t>::length(text)); };
  EXPECT_EQ(narrow(defaults->GetPath(kPathBaseDirectory, 0)), root + "/base");
  EXPECT_EQ(narrow(defaults->GetPath(kPathLogConfigDirectory, 0)), root + "/logconfig");
  EXPECT_EQ(narrow(defaults->GetPath(0x200003, 0)), "");

  WriteSettings("[paths]\nbase=elsewhere/base\nlog_config=/opt/vorn/logconfig\n");
  auto configured = Create<IPathProvider>("module.base", iid::kPathProvider);
  EXPECT_EQ(narrow(configured->GetPath(kPathBaseDirectory, 0)), root + "/elsewhere/base");
  EXPECT_EQ(narrow(configured->GetPath(kPathLogConfigDirectory, 0)), "/opt/vorn/logconfig");
}

// The allocator's blocks are usable and given back.
TEST_F(FrameworkTest, AllocatorHandsOutUsableBlocks) {
  auto allocator = Create<IMemoryAllocator>("module.base", iid::kMemoryAllocator);
  ASSERT_TRUE(allocator);
  auto* block = static_cast<char*>(allocator->Alloc(8192));
  ASSERT_NE(block, nullptr);
  std::memset(block, 'x', 8192);
  allocator->Free(block);
}

// The log writer appends time-stamped UTF-8 lines to <log>/<name>.log, drops
// lines below its level and refuses lines before it is opened.
TEST_F(FrameworkTest, LogWriterAppendsTimeStampedLines) {
  auto writer = Create<ILogWriter>("module.base", iid::kLogWriter);
  ASSERT_TRUE(writer);
  EXPECT_NE(writer->Write(u"too early", 30), kResultOk);

  ASSERT_EQ(writer->Open(u"VornWebFlowOutFileCtrl", 0), kResultOk);
  EXPECT_EQ(writer->SetLevel(30), kResultOk);
  const LogWriterSettings settings{0, 7, 0, 0};
  EXPECT_EQ(writer->Configure(&settings), kResultOk);
  EXPECT_EQ(writer->Write(u"line:12 CWebUploadFileCtrl::Init: 中文 LastError=0 errno=0", 30), kResultOk);
  EXPECT_EQ(writer->Write(u"dropped below the level", 25), kResultOk);
  EXPECT_EQ(writer->Write(u"second", 35), kResultOk);

  const std::string log = host_test::ReadFile(root_ / "log/VornWebFlowOutFileCtrl.log");
  const std::regex expected(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[30\\] line:12 CWebUploadFileCtrl::Init: "
      "\xE4\xB8\xAD\xE6\x96\x87 LastError=0 errno=0\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[35\\] second\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

size_t LineCount(const std::string& path) {
  const std::string text = host_test::ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The log does not grow without bound: framework.ini's module_max_bytes
// moves it to <name>.log.1 before a line would pass it, and module_level
// keeps lower lines out of the file (not from the module's own threshold).
TEST_F(FrameworkTest, LogWriterRotatesBySizeAndHoldsTheFileLevel) {
  WriteSettings("[log]\nmodule_max_bytes = 400\nmodule_level = 31\n");
  auto writer = Create<ILogWriter>("module.base", iid::kLogWriter);
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->Open(u"VornWebFlowOutFileCtrl", 0), kResultOk);
  EXPECT_EQ(writer->SetLevel(30), kResultOk);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(writer->Write(u"a line of some fifty bytes, level 35", 35), kResultOk);
  EXPECT_EQ(writer->Write(u"progress at level 30", 30), kResultOk);
  const std::string path = root_ / "log/VornWebFlowOutFileCtrl.log";
  EXPECT_LE(std::filesystem::file_size(path), 400u);
  EXPECT_GE(LineCount(path + ".1"), 1u);
  EXPECT_LE(LineCount(path) + LineCount(path + ".1"), 20u);
  EXPECT_EQ(host_test::ReadFile(path).find("level 30"), std::string::npos);
}

// After logrotate moved the file away, ReopenLogFiles (the host calls it on
// SIGHUP) starts a new one at the path.
TEST_F(FrameworkTest, LogWriterReopensAfterAMove) {
  auto writer = Create<ILogWriter>("module.base", iid::kLogWriter);
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->Open(u"VornWebFlowOutFileCtrl", 0), kResultOk);
  EXPECT_EQ(writer->Write(u"before", 30), kResultOk);
  const std::string path = root_ / "log/VornWebFlowOutFileCtrl.log";
  std::filesystem::rename(path, path + ".moved");
  auto reopen = reinterpret_cast<void (*)()>(dlsym(LoadFrameworkLibrary("module.base"), "VornHostReopenLogFiles"));
  ASSERT_NE(reopen, nullptr);
  reopen();
  EXPECT_EQ(writer->Write(u"after", 30), kResultOk);
  EXPECT_NE(host_test::ReadFile(path).find("after"), std::string::npos);
  EXPECT_EQ(host_test::ReadFile(path + ".moved").find("after"), std::string::npos);
}

// Lines held by a judging thread reach the file together when the hold
// ends, in order; another thread's lines are written meanwhile.
TEST_F(FrameworkTest, LogWriterWritesHeldLinesWhenTheHoldEnds) {
  auto writer = Create<ILogWriter>("module.base", iid::kLogWriter);
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->Open(u"VornWebFlowOutFileCtrl", 0), kResultOk);
  auto hold = reinterpret_cast<void (*)(int32_t)>(dlsym(LoadFrameworkLibrary("module.base"), "VornHostHoldLogLines"));
  ASSERT_NE(hold, nullptr);
  const std::string path = root_ / "log/VornWebFlowOutFileCtrl.log";
  hold(1);
  EXPECT_EQ(writer->Write(u"first held", 30), kResultOk);
  EXPECT_EQ(writer->Write(u"second held", 30), kResultOk);
  std::thread([&] { EXPECT_EQ(writer->Write(u"other thread", 30), kResultOk); }).join();
  EXPECT_EQ(host_test::ReadFile(path).find("held"), std::string::npos);
  EXPECT_NE(host_test::ReadFile(path).find("other thread"), std::string::npos);
  hold(0);
  const std::string log = host_test::ReadFile(path);
  const size_t first = log.find("first held");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, log.find("second held"));
  EXPECT_NE(log.find("second held"), std::string::npos);
}

constexpr char kPolicy[] = R"({
  "client_management": {
    "net_protection.web_upload.enabled": true,
    "net_protection.web_upload.large_file.max_value": 4294967297,
    "net_protection.web_upload.white_list.list": [{"url": "files.example.test", "type": "txt"}],
    "net_protection.web_upload.dlp.enabled": "not json [",
    "net_protection.web_upload.message": "blocked\u0000here"
  },
  "failures": {
    "net_protection.web_upload.log_report.enabled": {"code": 7, "msg": "report service down"}
  }
})";

// The policy service answers each read from the policy file, and a key that
// is missing, failed on purpose, of another type or in another scope fails
// with its code and message, leaving the value alone.
TEST_F(FrameworkTest, PolicyServiceAnswersFromThePolicyFile) {
  host_test::WriteFile(root_ / "base/policy.json", kPolicy);
  IPolicyService* policy = PolicyService();
  ASSERT_NE(policy, nullptr);
  ServiceError error;
  const char* scope = "client_management";

  bool flag = false;
  policy->GetBoolValue(&error, scope, "net_protection.web_upload.enabled", &flag, 0);
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(flag);

  int64_t number = 0;
  policy->GetInt64Value(&error, scope, "net_protection.web_upload.large_file.max_value", &number, 0);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(number, 4294967297);

  NSFRAMEWORK::SimpleString list;
  policy->GetJsonValue(&error, scope, "net_protection.web_upload.white_list.list", &list, 0);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(list.Text(), R"([{"url":"files.example.test","type":"txt"}])");

  NSFRAMEWORK::SimpleString rawText;
  policy->GetJsonValue(&error, scope, "net_protection.web_upload.dlp.enabled", &rawText, 0);
  EXPECT_EQ(rawText.Text(), "not json [");

  NSFRAMEWORK::SimpleString message;
  policy->GetStringValue(&error, scope, "net_protection.web_upload.message", &message, 0);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(message.Text(), std::string("blocked\0here", 12));

  const struct {
    const char* scope;
    const char* key;
    int32_t code;
    const char* message;
  } failures[] = {
      {scope, "net_protection.web_upload.log_report.enabled", 7, "report service down"},
      {scope, "net_protection.web_upload.message.enabled", vorn_host::kPolicyKeyMissing,
       "net_protection.web_upload.message.enabled is not set in scope client_management"},
      {scope, "net_protection.web_upload.large_file.max_value", vorn_host::kPolicyWrongType,
       "net_protection.web_upload.large_file.max_value is not a boolean"},
      {"other_scope", "net_protection.web_upload.enabled", vorn_host::kPolicyScopeUnknown,
       "no scope other_scope in the policy file"},
  };
  for (const auto& failure : failures) {
    bool untouched = true;
    policy->GetBoolValue(&error, failure.scope, failure.key, &untouched, 0);
    EXPECT_EQ(error.code, failure.code) << failure.key;
    EXPECT_STREQ(error.msg, failure.message);
    EXPECT_TRUE(untouched);
  }
}

// A policy file that is missing or not a JSON object fails every read.
TEST_F(FrameworkTest, PolicyServiceFailsWithoutAUsableFile) {
  IPolicyService* policy = PolicyService();
  ASSERT_NE(policy, nullptr);
  const struct {
    const char* content;  // null: no file
    int32_t code;
  } cases[] = {{nullptr, vorn_host::kPolicyFileUnreadable},
               {"{ \"client_management\": ", vorn_host::kPolicyFileInvalid},
               {"[1, 2]", vorn_host::kPolicyFileInvalid}};
  for (const auto& c : cases) {
    std::filesystem::remove(root_ / "base/policy.json");
    if (c.content != nullptr) host_test::WriteFile(root_ / "base/policy.json", c.content);
    ServiceError error;
    int64_t untouched = 5;
    policy->GetInt64Value(&error, "client_management", "net_protection.web_upload.large_file.permit", &untouched, 0);
    EXPECT_EQ(error.code, c.code);
    EXPECT_NE(error.msg[0], '\0');
    EXPECT_EQ(untouched, 5);
  }
}

// Once a sound policy file was read, a broken edit (a key of the wrong kind,
// text that is not JSON, a removed file) is answered from the sound one, so
// that the module's next refresh cannot turn control off.
TEST_F(FrameworkTest, PolicyServiceKeepsTheLastSoundFile) {
  IPolicyService* policy = PolicyService();
  ASSERT_NE(policy, nullptr);
  const std::string path = root_ / "base/policy.json";
  host_test::WriteFile(path, R"({"client_management": {"net_protection.web_upload.enabled": true}})");
  ServiceError error;
  bool enabled = false;
  policy->GetBoolValue(&error, "client_management", "net_protection.web_upload.enabled", &enabled, 0);
  ASSERT_EQ(error.code, 0);
  for (const char* broken : {R"({"client_management": {"net_protection.web_upload.enabled": "false"}})",
                             R"({"client_management": {"net_protection.web_upload.enabled": fals)", ""}) {
    if (*broken == '\0')
      std::filesystem::remove(path);
    else
      host_test::WriteFile(path, broken);
    enabled = false;
    policy->GetBoolValue(&error, "client_management", "net_protection.web_upload.enabled", &enabled, 0);
    EXPECT_EQ(error.code, 0) << broken;
    EXPECT_TRUE(enabled) << broken;
  }
}

}  // namespace
