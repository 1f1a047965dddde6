#include "outcome/action_reciver.h"

#include <gtest/gtest.h>

namespace {

struct ActionCase {
  int32_t actionType;
  int32_t number;
  const char* secondLine;
};
void PrintTo(const ActionCase& c, std::ostream* os) { *os << "Type" << c.actionType; }

class OnActionTest : public ::testing::TestWithParam<ActionCase> {};

// Every action writes the window and key, with the code page 936 full-width
// comma, then one line naming what the user did.
TEST_P(OnActionTest, WritesTwoLinesToStandardOutput) {
  const ObjectHolder<IActionReciver> receiver = CActionReciver::Create();
  ASSERT_TRUE(receiver);
  testing::internal::CaptureStdout();
  receiver->OnAction(GetParam().number, GetParam().actionType, 12, "k");
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, std::string("Result:windowId=12\xA3\xAC"
                                "key=k\n") +
                        GetParam().secondLine + "\n");
}

INSTANTIATE_TEST_SUITE_P(ActionTypes, OnActionTest,
                         ::testing::Values(ActionCase{0, 7, "Result:PopWin error,error code7"},
                                           ActionCase{1, 3, "Result:PopWin Close num=3"},
                                           ActionCase{2, 2, "Result:PopWin click button 2"},
                                           ActionCase{3, 4, "Result:PopWin click text button4"},
                                           ActionCase{4, -1, "Result:PopWin Check checkbox-1"},
                                           ActionCase{9, 0, "Result:PopWin Action Type=9 Num=0"}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.actionType); });

uint32_t ReferenceCount(IActionReciver* receiver) {
  receiver->AddRef();
  return receiver->Release();
}

// The receiver answers its own interface and ISmartUnknown with a new
// reference, and nothing else.
TEST(ActionReciverTest, AnswersOnlyItsTwoInterfaces) {
  const ObjectHolder<IActionReciver> receiver = CActionReciver::Create();
  ASSERT_TRUE(receiver);
  const uint32_t held = ReferenceCount(receiver.Get());
  EXPECT_EQ(held, 1u);

  for (const GUID* known : {&iid::kActionReciver, &iid::kSmartUnknown}) {
    void* out = nullptr;
    ASSERT_EQ(receiver->QueryInterface(known, &out), kResultOk);
    EXPECT_EQ(out, static_cast<void*>(receiver.Get()));
    EXPECT_EQ(ReferenceCount(receiver.Get()), held + 1);
    static_cast<ISmartUnknown*>(out)->Release();
  }

  int sentinel = 0;
  void* out = &sentinel;
  EXPECT_EQ(receiver->QueryInterface(&iid::kPopupWindowService, &out), kResultNoInterface);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(ReferenceCount(receiver.Get()), held);
}

}  // namespace
