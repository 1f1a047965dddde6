#include "policy/white_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/json/small_stack_thread.h"
#include "tests/policy/logged_messages.h"
#include "tests/support/framework_double.h"

namespace {

constexpr char16_t kLambdaFunction[] =
    u"CServicePolicyAnalysis::AnalysisPolicy::<lambda_fecc3b4ddba945b61bfde6c7af483d77>::operator ()";

// The conversions and the log writer come from the framework, which must be
// in the process before the first conversion or log line.
class WhiteListTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FrameworkDoubleLoad("TelvarBase.dll"));
    ASSERT_TRUE(FrameworkDoubleLoad("module.base"));
  }
  void SetUp() override { FrameworkDoubleReset(); }
};

std::string Describe(const WhiteListEntry& e) {
  return "host=" + e.host + " path=" + e.path + " port=" + std::to_string(e.port) + " type=" + e.type;
}

// One array element and the entry it must give.
struct ElementCase {
  const char* element;
  WhiteListEntry entry;
};

const ElementCase kElementCases[] = {
    {R"({"url":"upload.example:8080/files/put?id=3","type":"doc,pdf"})",
     {"upload.example", "files/put", 8080, "doc,pdf"}},
    {R"({"url":"10.1.*.*"})", {"10.1.*.*", "", 0, ""}},
    {R"({"url":"proto://upload.example/x"})", {"proto", "/upload.example/x", 0, ""}},
    {R"({"url":"example.test/"})", {"example.test", "", 0, ""}},
    {R"({"url":"example.test/a?b/c"})", {"example.test", "a", 0, ""}},
    {R"({"url":"example.test?q=1"})", {"example.test?q=1", "", 0, ""}},
    {R"({"url":"example.test/a:b"})", {"example.test", "a:b", 0, ""}},
    {R"({"url":"Upper.Example/Path"})", {"Upper.Example", "Path", 0, ""}},
    {R"({"url":"h:8080x"})", {"h", "", 8080, ""}},
    {R"({"url":"h:"})", {"h", "", 0, ""}},
    {R"({"url":"h: 81"})", {"h", "", 81, ""}},
    {R"({"url":"h:\t\n7/p"})", {"h", "p", 7, ""}},
    {R"({"url":"h:+5"})", {"h", "", 5, ""}},
    {R"({"url":"h:x1"})", {"h", "", 0, ""}},
    {R"({"url":"h:- 1"})", {"h", "", 0, ""}},
    {R"({"url":"h:1:2"})", {"h", "", 1, ""}},
    {R"({"url":"h:2147483647"})", {"h", "", 2147483647u, ""}},
    {R"({"url":"h:99999999999"})", {"h", "", 2147483647u, ""}},
    {R"({"url":"h:-1"})", {"h", "", 4294967295u, ""}},
    {R"({"url":"h:-99999999999"})", {"h", "", 2147483648u, ""}},
    {R"({"url":"h:4294967296"})", {"h", "", 2147483647u, ""}},
    {R"({"url":"h","type":" doc"})", {"h", "", 0, " doc"}},
    {"{\"url\":\"\xE5\x90\x8D.example/\xE8\xB7\xAF\xE5\xBE\x84\",\"type\":\"\xE6\x96\x87\xE6\xA1\xA3\"}",
     {"\xC3\xFB.example", "\xC2\xB7\xBE\xB6", 0, "\xCE\xC4\xB5\xB5"}},
    {R"({"type":"pdf"})", {"", "", 0, "pdf"}},
    {R"({"url":5,"type":["doc"]})", {"", "", 0, ""}},
    {R"({"url":"a\u0000b:1"})", {"a", "", 0, ""}},
    {R"({})", {"", "", 0, ""}},
};

// Each url form splits at its first "/", the first "?" after it and the first
// ":" before it; the port reads like a clamped decimal number; the texts end
// up in code page 936.
TEST_F(WhiteListTest, UrlFormsGiveTheirEntries) {
  for (const ElementCase& c : kElementCases) {
    SCOPED_TRACE(c.element);
    std::vector<WhiteListEntry> list;
    EXPECT_TRUE(ParseWhiteList(std::string("[") + c.element + "]", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Describe(list[0]), Describe(c.entry));
  }
}

// Each entry logs its host, path and port.
TEST_F(WhiteListTest, EachEntryIsLogged) {
  std::vector<WhiteListEntry> list;
  ParseWhiteList(R"([{"url":"upload.example:8080/files/put?id=3","type":"doc,pdf"},{"url":"10.1.*.*"}])", list);
  EXPECT_EQ(LoggedMessages(kLambdaFunction), (std::vector<std::string>{"30 url:upload.example,path:files/put,port:8080",
                                                                       "30 url:10.1.*.*,path:,port:0"}));
}

// Texts that are not JSON fail; other roots than an array, and elements that
// are not objects, give no entries; entries already in the list stay.
TEST_F(WhiteListTest, OnlyObjectElementsOfAnArrayGiveEntries) {
  const struct {
    const char* text;
    bool parsed;
    std::vector<std::string> hosts;
  } cases[] = {
      {"[]", true, {}},
      {"{}", true, {}},
      {R"({"url":"a"})", true, {}},
      {R"("a")", true, {}},
      {"5", true, {}},
      {"null", true, {}},
      {R"([{"url":"a"},5,"s",[{"url":"nested"}],null,true,{"url":"b"}])", true, {"a", "b"}},
      {"", false, {}},
      {"[", false, {}},
      {"not json", false, {}},
      {R"([{"url":"a"}] [])", false, {}},
      {R"([{"url":"a"},])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<WhiteListEntry> list{{"kept", "", 0, ""}};
    EXPECT_EQ(ParseWhiteList(c.text, list), c.parsed);
    std::vector<std::string> hosts;
    for (const WhiteListEntry& entry : list) hosts.push_back(entry.host);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.hosts.begin(), c.hosts.end());
    EXPECT_EQ(hosts, expected);
  }
}

// A million nested brackets in the policy text are parsed on a 256 KiB stack.
TEST_F(WhiteListTest, DeepNestingDoesNotExhaustTheStack) {
  constexpr size_t kDepth = 1000000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::string deepMember = R"([{"url":"a","x":)" + deep + "}]";
  const std::string unbalanced(kDepth, '[');
  bool deepParsed = false, memberParsed = false, unbalancedParsed = true;
  std::vector<WhiteListEntry> deepList, memberList, unbalancedList;
  ASSERT_TRUE(RunOnSmallStack([&] {
    deepParsed = ParseWhiteList(deep, deepList);
    memberParsed = ParseWhiteList(deepMember, memberList);
    unbalancedParsed = ParseWhiteList(unbalanced, unbalancedList);
  }));
  EXPECT_TRUE(deepParsed);
  EXPECT_TRUE(deepList.empty());
  EXPECT_TRUE(memberParsed);
  ASSERT_EQ(memberList.size(), 1u);
  EXPECT_EQ(memberList[0].host, "a");
  EXPECT_FALSE(unbalancedParsed);
  EXPECT_TRUE(unbalancedList.empty());
}

}  // namespace
