#include "policy/white_list.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "diag/log.h"
#include "framework/text_conversion.h"
#include "json/guarded_parse.h"
#include "json/vorn_json.h"

namespace {

constexpr char16_t kLogFunction[] =
    u"CServicePolicyAnalysis::AnalysisPolicy::<lambda_fecc3b4ddba945b61bfde6c7af483d77>::operator ()";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The port as the C library's decimal reading of a 32-bit long gives it:
// leading blanks and one sign, digits up to the first other character, 0
// without digits, clamped to the signed 32-bit range, then taken as unsigned.
uint32_t PortNumber(std::string_view text) {
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    magnitude = std::min(kLimit, magnitude * 10 + (text[at] - '0'));
  const int64_t value = negative ? -magnitude : std::min<int64_t>(magnitude, INT32_MAX);
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// "url" is host[:port][/path[?query]]; only the first "/", the first "?"
// after it and the first ":" before it separate anything.
WhiteListEntry EntryFromUrl(std::string_view url) {
  WhiteListEntry entry;
  if (const size_t slash = url.find('/'); slash != std::string_view::npos) {
    const std::string_view rest = url.substr(slash + 1);
    entry.path = rest.substr(0, rest.find('?'));
    url = url.substr(0, slash);
  }
  if (const size_t colon = url.find(':'); colon != std::string_view::npos) {
    entry.host = url.substr(0, colon);
    entry.port = PortNumber(url.substr(colon + 1));
  } else {
    entry.host = url;
  }
  return entry;
}

}  // namespace

bool ParseWhiteList(const std::string& text, std::vector<WhiteListEntry>& list) {
  rapidjson::Document document;
  if (!ParseUntrustedJson(document, text)) return false;
  const CVornJsonSubRead elements(document);
  for (int32_t i = 0; i < elements.GetSize(); ++i) {
    const rapidjson::Value& element = elements.GetObjectAt(static_cast<uint32_t>(i));
    if (!element.IsObject()) continue;
    const CVornJsonSubRead members(element);
    WhiteListEntry entry = EntryFromUrl(Utf8ToCp936(members.GetString("url").c_str()));
    entry.type = Utf8ToCp936(members.GetString("type").c_str());
    VORN_LOG(diag::kLevelInfo, kLogFunction, u"url:%s,path:%s,port:%u", Cp936ToUtf16(entry.host.c_str()),
             Cp936ToUtf16(entry.path.c_str()), entry.port);
    list.push_back(std::move(entry));
  }
  return true;
}
