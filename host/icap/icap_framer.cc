#include "host/icap/icap_framer.h"

#include <charconv>

#include "host/admission/framing_rules.h"

namespace vorn_icap {
namespace {

using vorn_admission::EqualsIgnoringCase;
constexpr auto Trim = &vorn_admission::TrimOptionalWhitespace;

// A chunk-size line with its extensions ("0; ieof") is short; anything
// longer is not a client's framing.
constexpr size_t kMaxChunkSizeLineBytes = 1024;
// 15 hexadecimal digits keep a size far from overflowing 64 bits.
constexpr size_t kMaxChunkSizeDigits = 15;

constexpr std::string_view kCrlf = "\r\n";

bool ParseDecimal(std::string_view text, size_t& number) {
  const char* last = text.data() + text.size();
  const auto [end, failure] = std::from_chars(text.data(), last, number);
  return failure == std::errc() && end == last && !text.empty();
}

// Whether a comma-separated list holds `token` (case ignored).
bool ListHolds(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (EqualsIgnoringCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string_view> IcapHead::Field(std::string_view name) const {
  for (const auto& [fieldName, value] : fields)
    if (EqualsIgnoringCase(fieldName, name)) return value;
  return std::nullopt;
}

IcapFramer::IcapFramer(size_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

void IcapFramer::BeginTransaction() {
  state_ = State::kIcapHead;
  scanned_ = lineStart_ = framed_;
  head_ = IcapHead();
  encapsulatedBytes_ = 0;
  encapsulated_.clear();
  body_.clear();
  chunkLeft_ = 0;
  previewRunning_ = lastChunkEndsBody_ = false;
  rejection_ = 0;
}

IcapStep IcapFramer::Feed(std::string_view received) {
  KeepUnframed();
  if (!pending_.empty()) {
    pending_.append(received);
    input_ = pending_;
    return Run();
  }
  // Nothing held back: the bytes are framed where they are, chunk data
  // going straight into the body, and only what is left unframed is kept.
  input_ = received;
  const IcapStep step = Run();
  pending_.assign(Unframed());
  KeepUnframed();
  return step;
}

// Framed bytes go before new ones arrive, so that a long body never stays
// in the buffer twice; `input_` is the buffer again.
void IcapFramer::KeepUnframed() {
  if (framed_ > 0 && input_.data() == pending_.data()) pending_.erase(0, framed_);
  scanned_ -= std::min(scanned_, framed_);
  lineStart_ -= std::min(lineStart_, framed_);
  framed_ = 0;
  input_ = pending_;
}

IcapStep IcapFramer::ContinueAfterPreview() {
  if (state_ != State::kPreviewEnd) return StepOf();
  previewRunning_ = false;
  state_ = State::kChunkSize;
  scanned_ = framed_;
  return Run();
}

IcapStep IcapFramer::Next() {
  if (state_ != State::kComplete && state_ != State::kPreviewEnd) return StepOf();
  KeepUnframed();
  BeginTransaction();
  return Run();
}

void IcapFramer::Drop() {
  std::string().swap(pending_);
  std::string().swap(encapsulated_);
  std::string().swap(body_);
  input_ = pending_;
  framed_ = scanned_ = lineStart_ = 0;
  state_ = State::kRejected;
}

IcapStep IcapFramer::StepOf() const {
  switch (state_) {
    case State::kPreviewEnd:
      return IcapStep::kPreviewEnd;
    case State::kComplete:
      return IcapStep::kComplete;
    case State::kRejected:
      return IcapStep::kRejected;
    default:
      return IcapStep::kNeedMore;
  }
}

IcapStep IcapFramer::Run() {
  bool moved = true;
  while (moved) {
    switch (state_) {
      case State::kIcapHead:
        moved = ReadIcapHead();
        break;
      case State::kEncapsulatedHeader:
        moved = ReadEncapsulatedHeader();
        break;
      case State::kChunkSize:
        moved = ReadChunkSize();
        break;
      case State::kChunkData:
        moved = ReadChunkData();
        break;
      case State::kChunkDataEnd:
        moved = ReadCrlf(State::kChunkSize);
        break;
      case State::kLastChunkEnd:
        moved = ReadCrlf(lastChunkEndsBody_ ? State::kComplete : State::kPreviewEnd);
        break;
      case State::kPreviewEnd:
      case State::kComplete:
      case State::kRejected:
        moved = false;
        break;
    }
  }
  return StepOf();
}

// Every line must end in CRLF; the head ends at its first empty line.
bool IcapFramer::ReadIcapHead() {
  while (scanned_ < input_.size()) {
    const size_t lf = input_.find('\n', scanned_);
    if (lf == std::string::npos) {
      scanned_ = input_.size();
      break;
    }
    if (lf == lineStart_ || input_[lf - 1] != '\r') return Reject(kIcapBadRequest);
    const bool emptyLine = lf - 1 == lineStart_;
    lineStart_ = scanned_ = lf + 1;
    if (!emptyLine) continue;
    const std::string_view head = Unframed().substr(0, lf + 1 - framed_);
    framed_ = lf + 1;
    return ReadHead(head);
  }
  if (input_.size() - framed_ > kMaxIcapHeadBytes) return Reject(kIcapBadRequest);
  return false;
}

bool IcapFramer::ReadHead(std::string_view head) {
  vorn_admission::CrlfLines lines(head);
  std::string_view line;
  if (!lines.Next(line)) return Reject(kIcapBadRequest);  // a NUL or a bare CR in the request line
  if (!ReadRequestLine(line)) return false;
  bool sawEncapsulated = false;
  bool sawPreview = false;
  while (lines.Next(line) && !line.empty()) {
    std::string_view name, value;
    if (!vorn_admission::ParseFieldLine(line, name, value)) return Reject(kIcapBadRequest);
    if (!ReadField(name, value, sawEncapsulated, sawPreview)) return false;
  }
  if (lines.Failed()) return Reject(kIcapBadRequest);
  if (head_.method == IcapMethod::kReqmod && !sawEncapsulated) return Reject(kIcapBadRequest);
  if (encapsulatedBytes_ > 0) {
    state_ = State::kEncapsulatedHeader;
    return true;
  }
  state_ = State::kComplete;
  return true;
}

// METHOD SP icap-URI SP ICAP/1.0
bool IcapFramer::ReadRequestLine(std::string_view line) {
  const size_t firstSpace = line.find(' ');
  const size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace || firstSpace == 0)
    return Reject(kIcapBadRequest);
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view uri = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  if (uri.empty() || uri.find(' ') != std::string_view::npos || !uri.starts_with("icap://"))
    return Reject(kIcapBadRequest);
  if (!version.starts_with("ICAP/")) return Reject(kIcapBadRequest);
  if (version != "ICAP/1.0") return Reject(kIcapVersionNotSupported);
  if (method == "OPTIONS")
    head_.method = IcapMethod::kOptions;
  else if (method == "REQMOD")
    head_.method = IcapMethod::kReqmod;
  else
    return Reject(kIcapMethodNotAllowed);
  head_.uri = std::string(uri);
  return true;
}

bool IcapFramer::ReadField(std::string_view name, std::string_view value, bool& sawEncapsulated, bool& sawPreview) {
  head_.fields.emplace_back(std::string(name), std::string(value));
  if (EqualsIgnoringCase(name, "Encapsulated")) {
    if (sawEncapsulated) return Reject(kIcapBadRequest);
    sawEncapsulated = true;
    return ReadEncapsulated(value);
  }
  if (EqualsIgnoringCase(name, "Preview")) {
    size_t preview = 0;
    if (sawPreview || !ParseDecimal(value, preview)) return Reject(kIcapBadRequest);
    sawPreview = true;
    head_.preview = preview;
    return true;
  }
  if (EqualsIgnoringCase(name, "Allow") && ListHolds(value, "204")) head_.allow204 = true;
  if (EqualsIgnoringCase(name, "Connection") && ListHolds(value, "close")) head_.closeAsked = true;
  return true;
}

// REQMOD: "req-hdr=0, req-body=N" or "req-hdr=0, null-body=N" (N the
// length of the HTTP header section, which this service needs to judge).
// OPTIONS: "null-body=0" or none at all.
bool IcapFramer::ReadEncapsulated(std::string_view value) {
  std::vector<std::pair<std::string_view, size_t>> entities;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view entry = Trim(value.substr(0, comma));
    const size_t equals = entry.find('=');
    size_t offset = 0;
    if (equals == std::string_view::npos || !ParseDecimal(entry.substr(equals + 1), offset))
      return Reject(kIcapBadRequest);
    entities.emplace_back(entry.substr(0, equals), offset);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (head_.method == IcapMethod::kOptions) {
    const bool nullBody = entities.size() == 1 && entities[0].first == "null-body" && entities[0].second == 0;
    return nullBody || Reject(kIcapBadRequest);
  }
  if (entities.size() != 2 || entities[0].first != "req-hdr" || entities[0].second != 0 ||
      (entities[1].first != "req-body" && entities[1].first != "null-body") || entities[1].second == 0)
    return Reject(kIcapBadRequest);
  if (entities[1].second > kMaxEncapsulatedHeaderBytes) return Reject(kIcapBadRequest);
  encapsulatedBytes_ = entities[1].second;
  head_.hasBody = entities[1].first == "req-body";
  return true;
}

bool IcapFramer::ReadEncapsulatedHeader() {
  if (Buffered() < encapsulatedBytes_) return false;
  encapsulated_.assign(Unframed().substr(0, encapsulatedBytes_));
  framed_ += encapsulatedBytes_;
  if (!encapsulated_.ends_with("\r\n\r\n")) return Reject(kIcapBadRequest);
  if (!head_.hasBody) {
    state_ = State::kComplete;
    return true;
  }
  previewRunning_ = head_.preview.has_value();
  state_ = State::kChunkSize;
  scanned_ = framed_;
  return true;
}

// chunk-size [ext] CRLF, where "ieof" among the extensions ends the body
// inside a preview.
bool IcapFramer::ReadChunkSize() {
  const size_t lf = input_.find('\n', scanned_);
  if (lf == std::string::npos) {
    scanned_ = input_.size();
    return Buffered() > kMaxChunkSizeLineBytes ? Reject(kIcapBadRequest) : false;
  }
  if (lf == framed_ || input_[lf - 1] != '\r' || lf - framed_ > kMaxChunkSizeLineBytes) return Reject(kIcapBadRequest);
  const std::string_view line = Unframed().substr(0, lf - 1 - framed_);
  framed_ = lf + 1;
  const size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
  const std::string_view size = line.substr(0, digits);
  if (size.empty() || size.size() > kMaxChunkSizeDigits) return Reject(kIcapBadRequest);
  std::string_view extensions = digits == std::string_view::npos ? std::string_view() : line.substr(digits);
  extensions = Trim(extensions);
  if (!extensions.empty() && !extensions.starts_with(';')) return Reject(kIcapBadRequest);
  uint64_t bytes = 0;
  std::from_chars(size.data(), size.data() + size.size(), bytes, 16);
  if (bytes == 0) {
    lastChunkEndsBody_ = !previewRunning_ || Trim(extensions.substr(extensions.empty() ? 0 : 1)) == "ieof";
    state_ = State::kLastChunkEnd;
    return true;
  }
  if (bytes > maxBodyBytes_ - body_.size()) return Reject(kIcapBodyTooLarge);
  chunkLeft_ = bytes;
  state_ = State::kChunkData;
  return true;
}

bool IcapFramer::ReadChunkData() {
  const size_t taken = static_cast<size_t>(std::min<uint64_t>(chunkLeft_, Buffered()));
  if (taken == 0) return false;
  body_.append(Unframed().substr(0, taken));
  framed_ += taken;
  chunkLeft_ -= taken;
  if (chunkLeft_ == 0) state_ = State::kChunkDataEnd;
  return true;
}

bool IcapFramer::ReadCrlf(State next) {
  if (Buffered() < kCrlf.size()) return Unframed() == kCrlf.substr(0, Buffered()) ? false : Reject(kIcapBadRequest);
  if (!Unframed().starts_with(kCrlf)) return Reject(kIcapBadRequest);
  framed_ += kCrlf.size();
  state_ = next;
  scanned_ = framed_;
  return true;
}

bool IcapFramer::Reject(int status) {
  state_ = State::kRejected;
  rejection_ = status;
  return false;
}

}  // namespace vorn_icap
