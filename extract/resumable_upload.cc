#include "extract/resumable_upload.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "diag/log.h"
#include "framework/text_conversion.h"
#include "parse/http_parser.h"
#include "text/base64.h"
#include "text/text_utils.h"

namespace {

constexpr char16_t kLogFunction[] = u"CResumableUploadAnalysis::AnalyzeRequest";
constexpr const char* kMetadataNameKeys[] = {"filename", "name"};

// Digits only, within 64 bits; nullopt for anything else.
std::optional<uint64_t> StrictDecimal(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A file name longer than this is no file name a server keeps.
constexpr size_t kMaxMetadataNameBytes = 4096;

// A metadata value decoded; nullopt when it is not base64 or too long.
std::optional<std::string> DecodeMetadataValue(std::string_view text) {
  const Base64Decoding decoded = DecodeBase64(text, kMaxMetadataNameBytes);
  if (decoded.status != Base64Status::kComplete) return std::nullopt;
  return std::string(decoded.bytes.begin(), decoded.bytes.end());
}

// The file name of a tus Upload-Metadata value ("key base64,key base64"),
// normalised; empty when no name key has a readable value.
std::string MetadataFileName(const std::string* metadata) {
  if (metadata == nullptr) return {};
  for (const char* wanted : kMetadataNameKeys) {
    for (std::string pair : SplitByChar(*metadata, ',')) {
      TrimChars(pair, " \t");
      const size_t space = pair.find(' ');
      if (std::string_view(pair).substr(0, space) != wanted || space == std::string::npos) continue;
      std::optional<std::string> name = DecodeMetadataValue(std::string_view(pair).substr(space + 1));
      if (!name) continue;
      NormalizeFileName(*name);
      if (!name->empty()) return *name;
    }
  }
  return {};
}

struct ByteRange {
  uint64_t first;
  uint64_t last;
  uint64_t total;
};

// "bytes A-B/TOTAL" with a known total; nullopt for any other form.
std::optional<ByteRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !EqualsNoCase(value.substr(0, kUnit.size()), kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const std::optional<uint64_t> first = StrictDecimal(value.substr(0, dash));
  const std::optional<uint64_t> last = StrictDecimal(value.substr(dash + 1, slash - dash - 1));
  const std::optional<uint64_t> total = StrictDecimal(value.substr(slash + 1));
  if (!first || !last || !total) return std::nullopt;
  return ByteRange{*first, *last, *total};
}

bool FitsCollection(uint64_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

uint64_t BodyLength(const CHttpParser& parser) {
  const char* data = nullptr;
  uint32_t length = 0;
  parser.GetBody(data, length);
  return length;
}

std::string TargetIdentity(const char* protocol, const CHttpParser& parser) {
  return std::string(protocol) + '\n' + parser.GetHost() + '\n' + parser.GetUrl();
}

}  // namespace

WebmailTaking CResumableUploadAnalysis::AnalyzeRequest(CHttpParser* parser, const FileFoundCallback& callback) {
  if (parser == nullptr || !enabled_) return WebmailTaking::kNotTaken;
  const int method = parser->GetMethod();
  if (method == HTTP_POST && FindHeaderAnyCase(*parser, "Tus-Resumable") != nullptr &&
      (FindHeaderAnyCase(*parser, "Upload-Length") != nullptr ||
       FindHeaderAnyCase(*parser, "Upload-Defer-Length") != nullptr)) {
    ExpireIdleCollections();
    return TusCreation(*parser, callback);
  }
  if (BodyLength(*parser) == 0) return WebmailTaking::kNotTaken;
  if (method == HTTP_PATCH && FindHeaderAnyCase(*parser, "Upload-Offset") != nullptr) {
    ExpireIdleCollections();
    return TusPiece(*parser, callback);
  }
  const std::string* contentRange = FindHeaderAnyCase(*parser, "Content-Range");
  if ((method == HTTP_PUT || method == HTTP_POST) && contentRange != nullptr) {
    ExpireIdleCollections();
    return RangePiece(*parser, *contentRange, callback);
  }
  return WebmailTaking::kNotTaken;
}

// A creation without a usable length begins nothing: its pieces are judged
// from offset 0 as a file of their own length.
WebmailTaking CResumableUploadAnalysis::TusCreation(CHttpParser& parser, const FileFoundCallback& callback) {
  const std::string identity = TargetIdentity("tus creation", parser) + '\n' + std::to_string(++creationCount_);
  const std::string* lengthField = FindHeaderAnyCase(parser, "Upload-Length");
  const std::optional<uint64_t> length = lengthField ? StrictDecimal(*lengthField) : std::nullopt;
  if (!length || *length == 0) {
    if (BodyLength(parser) != 0) return RefusePiece(identity, u"bytes with a creation of unknown length", 0);
    return WebmailTaking::kAnnounced;
  }
  if (!FitsCollection(*length)) return RefusePiece(identity, u"a creation of more than 32 bits of length", 0);
  Activate(identity);
  StartCollection(identity, MetadataFileName(FindHeaderAnyCase(parser, "Upload-Metadata")),
                  static_cast<uint32_t>(*length));
  pendingCreations_.push_back(identity);
  if (BodyLength(parser) == 0) return WebmailTaking::kAnnounced;
  return CollectBody(parser, callback);
}

WebmailTaking CResumableUploadAnalysis::TusPiece(CHttpParser& parser, const FileFoundCallback& callback) {
  const std::string identity = TargetIdentity("tus", parser);
  const std::optional<uint64_t> offset = StrictDecimal(*FindHeaderAnyCase(parser, "Upload-Offset"));
  if (!offset) return RefusePiece(identity, u"an Upload-Offset that is no number", 0);
  Activate(identity);
  if (*offset != 0 && IsRefused(identity)) return WebmailTaking::kRefuse;
  if (!Collecting()) BindCreation(identity, *offset);
  if (Collecting() && !IsRefused(identity) && *offset == ReceivedBytes()) return CollectBody(parser, callback);
  if (*offset != 0) return RefusePiece(identity, u"a piece at a wrong offset", *offset);
  // Without a creation before it, the piece's own Upload-Length (a deferred
  // one), else its length, is the file's size.
  const std::string* lengthField = FindHeaderAnyCase(parser, "Upload-Length");
  const std::optional<uint64_t> length = lengthField ? StrictDecimal(*lengthField) : std::nullopt;
  const uint64_t size = length && *length >= BodyLength(parser) ? *length : BodyLength(parser);
  if (!FitsCollection(size)) return RefusePiece(identity, u"a piece of more than 32 bits of length", 0);
  StartCollection(identity, std::string(), static_cast<uint32_t>(size));
  return CollectBody(parser, callback);
}

WebmailTaking CResumableUploadAnalysis::RangePiece(CHttpParser& parser, const std::string& contentRange,
                                                   const FileFoundCallback& callback) {
  const std::string identity = TargetIdentity("range", parser);
  const std::optional<ByteRange> range = ParseContentRange(contentRange);
  if (!range) return RefusePiece(identity, u"a Content-Range that is not bytes A-B/TOTAL", 0);
  if (range->last < range->first || range->last >= range->total || !FitsCollection(range->total) ||
      range->last - range->first + 1 != BodyLength(parser))
    return RefusePiece(identity, u"a range past its total or unlike its body", range->first);
  Activate(identity);
  if (range->first != 0 && IsRefused(identity)) return WebmailTaking::kRefuse;
  if (Collecting() && !IsRefused(identity) && range->first == ReceivedBytes() && range->total == ExpectedSize())
    return CollectBody(parser, callback);
  if (range->first != 0) return RefusePiece(identity, u"a piece at a wrong offset", range->first);
  StartCollection(identity, std::string(), static_cast<uint32_t>(range->total));
  return CollectBody(parser, callback);
}

WebmailTaking CResumableUploadAnalysis::RefusePiece(const std::string& identity, const char16_t* reason,
                                                    uint64_t offset) {
  VORN_LOG(diag::kLevelInfo, kLogFunction, u"resumable upload piece at offset %I64d refused: %s",
           static_cast<int64_t>(offset), reason);
  Activate(identity);
  if (Collecting()) RefuseCollection();
  return WebmailTaking::kRefuse;
}

WebmailTaking CResumableUploadAnalysis::CollectBody(CHttpParser& parser, const FileFoundCallback& callback) {
  const char* body = nullptr;
  uint32_t length = 0;
  parser.GetBody(body, length);
  const WebmailTaking taking = CollectChunk(body, length, std::string(), callback);
  EnforceBounds();
  return taking;
}

void CResumableUploadAnalysis::Activate(const std::string& identity) {
  if (Identity() == identity) return;
  if (Collecting() && !IsRefused(Identity())) {
    aside_.emplace_back();
    SwapCollection(aside_.back());
  }
  const auto held = std::find_if(aside_.begin(), aside_.end(),
                                 [&](const Collection& collection) { return collection.identity == identity; });
  if (held != aside_.end()) {
    SwapCollection(*held);
    aside_.erase(held);
  } else if (Collecting()) {
    Collection none;
    SwapCollection(none);
  }
  EnforceBounds();
}

void CResumableUploadAnalysis::BindCreation(const std::string& identity, uint64_t offset) {
  for (auto creation = pendingCreations_.begin(); creation != pendingCreations_.end(); ++creation) {
    const auto held = std::find_if(aside_.begin(), aside_.end(), [&](const Collection& collection) {
      return collection.identity == *creation && collection.receivedBytes == offset;
    });
    if (held == aside_.end()) continue;
    std::string bound = std::move(*creation);
    pendingCreations_.erase(creation);
    Activate(bound);
    RenameCollection(identity);
    return;
  }
}

void CResumableUploadAnalysis::EnforceBounds() {
  while (aside_.size() + (Collecting() ? 1 : 0) > kMaxResumableCollections)
    AbandonOldestAside(u"too many uploads at once");
  const auto heldTogether = [&] {
    size_t bytes = HeldBytes();
    for (const Collection& collection : aside_) bytes += collection.accumulated.size();
    return bytes;
  };
  while (!aside_.empty() && heldTogether() > AccumulationLimit())
    AbandonOldestAside(u"the uploads at once hold too many bytes");
  std::erase_if(pendingCreations_, [&](const std::string& creation) {
    return creation != Identity() && std::none_of(aside_.begin(), aside_.end(), [&](const Collection& collection) {
             return collection.identity == creation;
           });
  });
}

void CResumableUploadAnalysis::AbandonOldestAside(const char16_t* reason) {
  SwapCollection(aside_.front());
  AbandonCollection(reason);
  SwapCollection(aside_.front());
  aside_.pop_front();
}

// The one in progress and every one set aside.
void CResumableUploadAnalysis::ExpireIdleCollections() {
  ExpireIdleCollection();
  for (Collection& collection : aside_) {
    SwapCollection(collection);
    ExpireIdleCollection();
    SwapCollection(collection);
  }
  std::erase_if(aside_, [](const Collection& collection) { return collection.identity.empty(); });
  EnforceBounds();
}
