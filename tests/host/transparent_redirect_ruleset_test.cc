// The transparent mode's nftables ruleset as `nft -f` receives it: one
// table of its own, replaced whole (so a second install changes nothing),
// the proxy's marked connections and loopback destinations exempted before
// any redirect or drop, and the removal touching that table alone.

#include "host/transparent/redirect_ruleset.h"

#include <gtest/gtest.h>

namespace vorn_transparent {
namespace {

RedirectRules Rules() { return {3129, 0x766f726e, {80, 443}, false}; }

// The lines of one chain, from its name to its closing brace.
std::string Chain(const std::string& script, const std::string& name) {
  const size_t start = script.find("chain " + name + " {");
  if (start == std::string::npos) return "";
  return script.substr(start, script.find("  }", start) - start);
}

TEST(RedirectRuleset, ReplacesItsOwnTableInOneScript) {
  const std::string script = InstallScript(Rules());
  EXPECT_EQ(script.rfind("table inet vorn_host_transparent\n"
                         "delete table inet vorn_host_transparent\n"
                         "table inet vorn_host_transparent {\n",
                         0),
            0u)
      << script;
  EXPECT_EQ(RemoveScript(), "table inet vorn_host_transparent\ndelete table inet vorn_host_transparent\n");
}

TEST(RedirectRuleset, RedirectsThePortsAfterTheExemptions) {
  const std::string chain = Chain(InstallScript(Rules()), "redirect_to_proxy");
  EXPECT_NE(chain.find("type nat hook output priority -100;"), std::string::npos) << chain;
  const size_t mark = chain.find("meta mark 0x766f726e return");
  const size_t loopback4 = chain.find("ip daddr 127.0.0.0/8 return");
  const size_t loopback6 = chain.find("ip6 daddr ::1 return");
  const size_t redirect = chain.find("meta l4proto tcp tcp dport { 80, 443 } redirect to :3129");
  ASSERT_NE(redirect, std::string::npos) << chain;
  EXPECT_LT(mark, redirect);
  EXPECT_LT(loopback4, redirect);
  EXPECT_LT(loopback6, redirect);
}

TEST(RedirectRuleset, DropsQuicExceptTheProxysOwn) {
  const std::string chain = Chain(InstallScript(Rules()), "drop_quic");
  const size_t mark = chain.find("meta mark 0x766f726e return");
  const size_t drop = chain.find("meta l4proto udp udp dport 443 counter drop");
  ASSERT_NE(drop, std::string::npos) << chain;
  EXPECT_LT(mark, drop);
}

TEST(RedirectRuleset, LoopbackIsRedirectedOnlyWhenAsked) {
  RedirectRules rules = Rules();
  rules.redirectLoopback = true;
  rules.ports = {8080};
  rules.proxyMark = 1;
  const std::string script = InstallScript(rules);
  EXPECT_EQ(script.find("127.0.0.0/8"), std::string::npos) << script;
  EXPECT_EQ(script.find("::1 return"), std::string::npos) << script;
  EXPECT_NE(script.find("meta mark 0x00000001 return"), std::string::npos) << script;
  EXPECT_NE(script.find("tcp dport { 8080 } redirect to :3129"), std::string::npos) << script;
}

}  // namespace
}  // namespace vorn_transparent
