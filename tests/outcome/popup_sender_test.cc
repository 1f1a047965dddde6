#include "outcome/popup_sender.h"

#include <gtest/gtest.h>

#include "tests/outcome/outcome_doubles.h"
#include "tests/support/framework_double.h"

namespace {

// The pretty writer's layout: four spaces per level, one member per line.
constexpr char kDocument[] = R"({
    "type": 7,
    "common": {
        "modal": 0
    },
    "private": {
        "required": {
            "text": {
                "content": "plan.docx may not be uploaded\n",
                "button_right": "ids_upload_file_control_ok"
            }
        },
        "option": {
            "text": {
                "windowtitle": "ids_upload_file_control_title"
            },
            "action": {
                "button_left": 1,
                "button_right": 2
            }
        }
    }
})";

size_t Occurrences(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// The request names the window type first and "private" last, with
// "button_right" once as a string identifier and once as an action number.
TEST(PopupRequestTest, IsTheExactPrettyDocument) {
  const std::string document = PopUpWindow::BuildPopupRequest("plan.docx may not be uploaded\n");
  EXPECT_EQ(document, kDocument);
  EXPECT_EQ(Occurrences(document, "\"button_right\""), 2u);
}

struct ContentCase {
  const char* name;
  std::string text;
  std::string written;
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class PopupContentTest : public ::testing::TestWithParam<ContentCase> {};

// The writer escapes control characters, quotes and backslashes and passes
// UTF-8 through byte for byte.
TEST_P(PopupContentTest, EscapesTheContent) {
  const std::string document = PopUpWindow::BuildPopupRequest(GetParam().text);
  EXPECT_NE(document.find("\"content\": \"" + GetParam().written + "\",\n"), std::string::npos) << document;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PopupContentTest,
    ::testing::Values(ContentCase{"LineFeed", "a\n", R"(a\n)"},
                      ContentCase{"QuoteAndBackslash", "say \"no\" \\ now", R"(say \"no\" \\ now)"},
                      ContentCase{"ControlCharacter", std::string("a\x01", 2), R"(a\u0001)"},
                      ContentCase{"Utf8Chinese", "\xE7\xA6\x81\xE6\xAD\xA2.txt", "\xE7\xA6\x81\xE6\xAD\xA2.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

class PopupSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameworkDoubleReset();
    outcome_double::Doubles() = {};
    ASSERT_TRUE(framework_double::LoadAll());
    ASSERT_TRUE(FrameworkDoubleLoad("module.popwinmgr"));
  }
};

// Set-up registers a working action receiver; each popup is framed by
// BeginPopup and the pipeline's EndPopup, and the service's status decides
// the result.
TEST_F(PopupSenderTest, SendsRequestsToThePopupService) {
  auto& doubles = outcome_double::Doubles();
  {
    CPopupSender sender;
    ASSERT_TRUE(sender.Init());
    EXPECT_TRUE(sender.HasBaseService());
    ASSERT_NE(doubles.receiver, nullptr);
    void* asReceiver = nullptr;
    ASSERT_EQ(doubles.receiver->QueryInterface(&iid::kActionReciver, &asReceiver), kResultOk);
    static_cast<IActionReciver*>(asReceiver)->Release();

    EXPECT_TRUE(sender.SendPopup("plan.docx may not be uploaded\n"));
    sender.EndPopup();
    doubles.showStatus = -1;
    EXPECT_FALSE(sender.SendPopup("second\n"));

    EXPECT_EQ(doubles.popupCalls, (std::vector<std::string>{"SetActionReceiver", "BeginPopup", "ShowPopup", "EndPopup",
                                                            "BeginPopup", "ShowPopup"}));
    ASSERT_EQ(doubles.shownDocuments.size(), 2u);
    EXPECT_EQ(doubles.shownDocuments[0], kDocument);
  }
  // Releasing the sender released the service, which let go of the receiver.
  EXPECT_EQ(doubles.receiver, nullptr);
}

// A notification is one framed popup while the base service lets popups
// show, and nothing while it does not.
TEST_F(PopupSenderTest, ShowsNotificationsTheBaseServiceLets) {
  auto& doubles = outcome_double::Doubles();
  CPopupSender sender;
  ASSERT_TRUE(sender.Init());
  FrameworkDouble()->mayShowPopup = 0;
  sender.ShowNotification("plan.docx may not be uploaded\n");
  EXPECT_EQ(doubles.popupCalls, std::vector<std::string>{"SetActionReceiver"});
  FrameworkDouble()->mayShowPopup = 1;
  sender.ShowNotification("plan.docx may not be uploaded\n");
  EXPECT_EQ(doubles.popupCalls, (std::vector<std::string>{"SetActionReceiver", "BeginPopup", "ShowPopup", "EndPopup"}));
  ASSERT_EQ(doubles.shownDocuments.size(), 1u);
  EXPECT_EQ(doubles.shownDocuments[0], kDocument);
}

// Without a popup service set-up fails and nothing is ever sent, but the base
// service the pipeline asks is still kept.
TEST_F(PopupSenderTest, SendsNothingWithoutAPopupService) {
  auto& doubles = outcome_double::Doubles();
  doubles.refuseServices = true;
  CPopupSender sender;
  EXPECT_FALSE(sender.Init());
  EXPECT_TRUE(sender.HasBaseService());
  EXPECT_FALSE(sender.SendPopup("a\n"));
  sender.EndPopup();
  EXPECT_TRUE(doubles.popupCalls.empty());
}

}  // namespace
