// The substitute popup-window manager: a terminal line or a desktop
// notification per request, the user's answer to the action receiver and a
// record of what was shown.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <regex>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/framework_interfaces.h"
#include "framework/object_holder.h"
#include "outcome/popup_sender.h"
#include "tests/host/host_test_support.h"

namespace {

struct Action {
  int32_t number;
  int32_t actionType;
  int32_t windowId;
  std::string key;
  bool operator==(const Action&) const = default;
};

class RecordingReceiver final : public IActionReciver {
 public:
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override { return --references_; }
  int32_t QueryInterface(const GUID*, void**) override { return kResultNoInterface; }
  void OnAction(int32_t number, int32_t actionType, int32_t windowId, const char* key) override {
    std::lock_guard guard(lock_);
    actions_.push_back({number, actionType, windowId, key});
  }
  std::vector<Action> Actions() {
    std::lock_guard guard(lock_);
    return actions_;
  }
  uint32_t References() const { return references_; }

 private:
  std::atomic<uint32_t> references_{1};
  std::mutex lock_;
  std::vector<Action> actions_;
};

ObjectHolder<IPopupWindowService> CreatePopupService() {
  void* library = dlopen(VORN_FRAMEWORK_DIR "/module.popwinmgr", RTLD_NOW | RTLD_LOCAL);
  auto factory = reinterpret_cast<CreateTelvarObjectFn>(library ? dlsym(library, "CreateTelvarObject") : nullptr);
  void* out = nullptr;
  if (factory) factory(&iid::kPopupWindowService, &out);
  return ObjectHolder<IPopupWindowService>::Adopt(static_cast<IPopupWindowService*>(out));
}

const std::string kRequest = PopUpWindow::BuildPopupRequest("plan.docx\nmay not be uploaded\n");

class PopupWindowServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VORN_HOST_ROOT", root_.Path().c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }

  // A notify-send on PATH that runs `script` and a desktop session.
  void FakeDesktop(const std::string& script) {
    const std::string program = root_ / "bin/notify-send";
    const std::string arguments = root_ / "arguments";
    host_test::WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + arguments + ".tmp\" && mv \"" + arguments +
                                      ".tmp\" \"" + arguments + "\"\n" + script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    setenv("PATH", (root_ / "bin:" + std::string(getenv("PATH"))).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
  }

  // The fake notify-send has started once it wrote its arguments.
  bool AwaitNotification() const {
    for (int i = 0; i < 1000; ++i) {
      if (std::filesystem::exists(root_ / "arguments")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool AwaitAction() {
    for (int i = 0; i < 1000; ++i) {
      if (!receiver_.Actions().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string Record() const { return host_test::ReadFile(root_ / "popups.log"); }

  host_test::TempDir root_;
  RecordingReceiver receiver_;
};

// Without a desktop the request is one console line on standard output and
// counts as closed at once.
TEST_F(PopupWindowServiceTest, TerminalLineCountsAsClosed) {
  {
    const auto service = CreatePopupService();
    ASSERT_TRUE(service);
    service->SetActionReceiver(&receiver_);
    testing::internal::CaptureStdout();
    EXPECT_EQ(service->ShowPopup(kRequest.c_str()), 1);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z info popup window=1 )"
                                          R"(title="File upload blocked" text="plan.docx may not be uploaded"\n)")))
        << line;
    EXPECT_EQ(receiver_.Actions(), (std::vector<Action>{{0, 1, 1, "closed"}}));
    EXPECT_LT(service->ShowPopup("not json"), 0);
    EXPECT_LT(service->ShowPopup(R"({"type":7})"), 0);
  }
  EXPECT_EQ(receiver_.References(), 1u);
  const std::string record = Record();
  EXPECT_NE(record.find(R"("window":1,"shown_on":"terminal","title":"File upload blocked",)"
                        R"("content":"plan.docx\nmay not be uploaded\n"})"),
            std::string::npos)
      << record;
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1);
}

struct DesktopCase {
  const char* name;
  const char* script;
  Action expected;  // window 1
  // Whether the notifier ends by itself; the test then waits for its outcome
  // before releasing the service, which would close it first on a busy machine.
  bool endsByItself;
  const char* outcome;  // as the record names it
};
void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

class DesktopPopupTest : public PopupWindowServiceTest, public testing::WithParamInterface<DesktopCase> {};

// With a desktop the request becomes a waiting notification, and its outcome
// reaches the receiver and the record; releasing the service ends what is
// still open, and a notifier that fails or lingers after its output counts
// as failed.
TEST_P(DesktopPopupTest, ReportsTheNotificationsOutcome) {
  FakeDesktop(GetParam().script);
  {
    const auto service = CreatePopupService();
    ASSERT_TRUE(service);
    service->SetActionReceiver(&receiver_);
    EXPECT_EQ(service->ShowPopup(kRequest.c_str()), 1);
    ASSERT_TRUE(AwaitNotification());
    if (GetParam().endsByItself) {
      ASSERT_TRUE(AwaitAction());
    }
  }
  EXPECT_EQ(receiver_.Actions(), (std::vector<Action>{GetParam().expected}));
  EXPECT_EQ(receiver_.References(), 1u);
  EXPECT_EQ(host_test::ReadFile(root_ / "arguments"),
            "--app-name=vorn-host\n--wait\n--action=button_right=OK\n--\nFile upload blocked\n"
            "plan.docx may not be uploaded\n");
  EXPECT_NE(Record().find(std::string(R"("outcome":")") + GetParam().outcome + R"(","window":1,"shown_on":"desktop")"),
            std::string::npos)
      << Record();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DesktopPopupTest,
    testing::Values(DesktopCase{"ButtonClicked", "echo button_right\n", {2, 2, 1, "button_right"}, true, "clicked"},
                    DesktopCase{"Dismissed", "exit 0\n", {0, 1, 1, "closed"}, true, "closed"},
                    DesktopCase{"NoNotificationDaemon", "exit 1\n", {0, 1, 1, "closed"}, true, "failed"},
                    DesktopCase{
                        "LingersAfterItsOutput", "exec >&-\nexec sleep 60\n", {0, 1, 1, "closed"}, true, "failed"},
                    DesktopCase{"StillOpen", "exec sleep 60\n", {0, 1, 1, "closed"}, false, "ended"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
