#include "pipeline/upload_decision.h"

#include <algorithm>

#include "diag/log.h"
#include "extract/true_type.h"
#include "framework/host_records.h"
#include "framework/text_conversion.h"
#include "pipeline/web_upload_biz.h"
#include "platform/code_page.h"
#include "text/host_name.h"
#include "text/path_utils.h"
#include "text/text_utils.h"

namespace {

// The decision's lines carry the name the decision step has always logged under.
constexpr char16_t kDecisionFunction[] =
    u"CWebUploadBiz::DoPolicy::<lambda_a45aa40617d1aabeed676a28e8445443>::operator ()";
constexpr uint64_t kMebibyte = 1048576;

std::string RequestPath(const std::string& url) { return url.substr(0, url.find('?')); }

// A four-piece pattern whose first piece is "*" or reads as a non-zero
// number is an address pattern; any other pattern names a host.
bool IsAddressPattern(const std::vector<std::string>& pieces) {
  return pieces.size() == 4 && (pieces[0] == "*" || LeadingDecimal(pieces[0]) != 0);
}

bool AddressMatches(const std::vector<std::string>& pattern, const std::vector<std::string>& address) {
  for (size_t i = 0; i < 4; ++i)
    if (pattern[i] != "*" && pattern[i] != address[i]) return false;
  return true;
}

// `hostName` is the request's host without its port: the port is the entry's
// port rule, compared with the remote port.
bool EntryMatches(const WhiteListEntry& entry, const std::vector<std::string>& addressPieces, uint32_t remotePort,
                  std::string_view hostName, const std::string& requestPath) {
  if (entry.port != 0 && entry.port != remotePort) return false;
  if (!entry.path.empty() && requestPath.find(entry.path) == std::string::npos) return false;
  const std::vector<std::string> pattern = SplitByChar(entry.host, '.');
  if (IsAddressPattern(pattern)) return AddressMatches(pattern, addressPieces);
  return EqualsNoCase(entry.host, hostName);
}

std::u16string ForLog(const std::string& cp936Text) { return Cp936ToUtf16(cp936Text.c_str()); }

bool AllowsEveryType(const std::vector<std::string>& matchExtList) {
  return std::find(matchExtList.begin(), matchExtList.end(), std::string()) != matchExtList.end();
}

bool IsLarge(const WebUploadPolicy& policy, uint64_t size) {
  return policy.large_file_enabled && size > static_cast<uint64_t>(policy.large_file_max_value) * kMebibyte;
}

}  // namespace

std::vector<std::string> MatchWhiteList(const std::string& remoteAddress, uint32_t remotePort, const std::string& host,
                                        const std::string& url, const std::vector<WhiteListEntry>& whiteList) {
  std::vector<std::string> matchExtList;
  const std::vector<std::string> addressPieces = SplitByChar(remoteAddress, '.');
  if (addressPieces.size() != 4) return matchExtList;
  const std::string requestPath = RequestPath(url);
  const std::string_view hostName = SplitAuthority(host).host;
  for (const WhiteListEntry& entry : whiteList) {
    if (!EntryMatches(entry, addressPieces, remotePort, hostName, requestPath)) continue;
    if (entry.type.empty()) {
      matchExtList.emplace_back();
      continue;
    }
    for (std::string& type : SplitByChar(entry.type, ',')) matchExtList.push_back(std::move(type));
  }
  return matchExtList;
}

bool IsExtensionAllowed(const std::string& fileName, const std::vector<std::string>& matchExtList) {
  const std::u16string wideName =
      MultiByteToWideText(fileName.data(), static_cast<int32_t>(fileName.size()), platform::kActiveCodePage);
  const std::u16string wideExtension = GetFileExtension(wideName);
  std::string extension =
      WideToMultiByteText(wideExtension.data(), static_cast<int32_t>(wideExtension.size()), platform::kActiveCodePage);
  if (!extension.empty()) extension.erase(0, 1);
  for (const std::string& allowed : matchExtList)
    if (allowed.empty() || EqualsNoCase(allowed, extension)) return true;
  return false;
}

bool AreAllNamesAllowed(const UploadedFile& file, const std::vector<std::string>& matchExtList) {
  const auto allowed = [&matchExtList](const std::string& name) {
    // A server that keeps the name as C text stores it only up to a NUL.
    const size_t nul = name.find('\0');
    return IsExtensionAllowed(name, matchExtList) &&
           (nul == std::string::npos || IsExtensionAllowed(name.substr(0, nul), matchExtList));
  };
  if (!allowed(file.name)) return false;
  for (const std::string& name : file.otherNames)
    if (!allowed(name)) return false;
  return true;
}

bool IsTrueTypeAllowed(const TrueType& type, const std::vector<std::string>& matchExtList) {
  if (type.mimeType.empty() || StartsWith(type.mimeType, "text/")) return true;
  std::string subtype = type.mimeType.substr(type.mimeType.find('/') + 1);
  if (StartsWith(subtype, "x-")) subtype.erase(0, 2);
  for (const std::string& allowed : matchExtList) {
    if (allowed.empty() || EqualsNoCase(allowed, subtype)) return true;
    for (const std::string& extension : type.extensions)
      if (EqualsNoCase(allowed, extension)) return true;
  }
  return false;
}

int32_t DecideCollectionChunk(int32_t standingVerdict) {
  if (standingVerdict == kVerdictAllowed)
    VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"webmail chunk allowed, its upload's head was allowed");
  else
    VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"webmail chunk forbidden, its upload was refused or abandoned");
  return standingVerdict;
}

int32_t DecideUpload(CWebUploadBiz& biz, const NetFilterEvent* event, const WebUploadPolicy& policy, FileArray& files,
                     size_t* forbiddenFile) {
  const HostEventReader eventReader(event);
  const std::string remoteAddress = eventReader.RemoteAddress();
  const uint32_t remotePort = eventReader.RemotePort();
  const CHttpParser& parser = biz.Parser();
  const bool trueTypeRule = biz.Extractor().TrueTypeRule();
  const std::vector<std::string> matchExtList =
      MatchWhiteList(remoteAddress, remotePort, parser.GetHost(), parser.GetUrl(), policy.white_list_list);

  VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"url:%s, ip:%s, port:%u, matchExtList.size:%u, fileArray.size:%u",
           ForLog(parser.GetFullUrl()), ForLog(remoteAddress), remotePort, static_cast<uint32_t>(matchExtList.size()),
           static_cast<uint32_t>(files.size()));

  for (size_t index = 0; index < files.size(); ++index) {
    UploadedFile& file = files[index];
    if (forbiddenFile != nullptr) *forbiddenFile = index;
    const std::u16string name = ForLog(file.name);
    const uint64_t size = std::max<uint64_t>(file.announcedSize, file.content.size());
    const bool large = IsLarge(policy, size);
    VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"filename:%s, filesize:%u", name, static_cast<uint32_t>(size));
    if (!file.trueType.mimeType.empty())
      VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"truetype:%s", ForLog(file.trueType.mimeType));
    if (large && !policy.large_file_permit) {
      VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"large file upload forbidden");
      return kVerdictForbidden;
    }
    // Neither the white list nor the engine can vouch for bytes never read.
    if (file.partial) {
      VORN_LOG(diag::kLevelInfo, kDecisionFunction,
               u"filename:%s holds only the head of the body the server reads, upload forbidden", name);
      return kVerdictForbidden;
    }
    if (large) {
      VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"large file upload allowed");
      continue;
    }
    if (AreAllNamesAllowed(file, matchExtList)) {
      if (trueTypeRule && file.trueType.mimeType.empty() && !AllowsEveryType(matchExtList)) {
        file.trueType = SniffTrueType(file.content);
        VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"truetype:%s", ForLog(file.trueType.mimeType));
      }
      if (!trueTypeRule || IsTrueTypeAllowed(file.trueType, matchExtList)) {
        VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"filename:%s is in WhiteUrlList, upload allowed", name);
        continue;
      }
      VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"filename:%s is a %s, not a type WhiteUrlList allows here", name,
               ForLog(file.trueType.mimeType));
    }
    if (biz.FingerprintCheck().DoProcess(file.name, file.content.data(), file.content.size()) != kFingerprintMaySend) {
      VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"filename:%s upload forbidden", name);
      return kVerdictForbidden;
    }
  }
  VORN_LOG(diag::kLevelInfo, kDecisionFunction, u"upload allowed");
  return kVerdictAllowed;
}
