#include "parse/content_decoding.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "text/text_utils.h"

namespace {

constexpr char kBlanks[] = " \t";
constexpr size_t kFirstOutputBlock = size_t{64} << 10;
// zlib's window bits: 15, plus 32 to read a zlib or a gzip header, or
// negated for a bare deflate stream.
constexpr int kZlibOrGzipStream = 15 + 32;
constexpr int kBareDeflateStream = -15;

ContentCoding CodingOfName(const std::string& name) {
  if (name.empty() || EqualsNoCase(name, "identity")) return ContentCoding::kIdentity;
  if (EqualsNoCase(name, "gzip") || EqualsNoCase(name, "x-gzip")) return ContentCoding::kGzip;
  if (EqualsNoCase(name, "deflate")) return ContentCoding::kDeflate;
  return ContentCoding::kUnsupported;
}

// A zlib header's first byte names deflate with a window of at most 32 KiB;
// 0x1F starts a gzip header.
bool StartsZlibOrGzipHeader(unsigned char first) { return ((first & 0x0F) == 8 && (first >> 4) <= 7) || first == 0x1F; }

}  // namespace

ContentCoding ReadContentCoding(std::string_view fieldValues) {
  ContentCoding coding = ContentCoding::kIdentity;
  if (fieldValues.empty()) return coding;
  for (std::string name : SplitByChar(fieldValues, ',')) {
    TrimChars(name, kBlanks);
    const ContentCoding next = CodingOfName(name);
    if (next == ContentCoding::kIdentity) continue;
    if (coding != ContentCoding::kIdentity) return ContentCoding::kUnsupported;
    coding = next;
  }
  return coding;
}

size_t GzipSizeHint(std::string_view body) {
  constexpr size_t kTrailer = 8;
  constexpr size_t kLargestRatio = 1032;
  if (body.size() < kTrailer + 10) return 0;
  const auto* size = reinterpret_cast<const unsigned char*>(body.data() + body.size() - 4);
  const size_t announced = size_t{size[0]} | size_t{size[1]} << 8 | size_t{size[2]} << 16 | size_t{size[3]} << 24;
  return std::min(announced, body.size() * kLargestRatio);
}

BodyInflater::BodyInflater(ContentCoding coding, size_t limit, size_t expectedSize)
    : coding_(coding), limit_(limit), expectedSize_(expectedSize) {}

BodyInflater::~BodyInflater() {
  if (started_) inflateEnd(&stream_);
}

InflateStatus BodyInflater::Feed(const char* data, size_t length) {
  if (status_ != InflateStatus::kInProgress || length == 0) return status_;
  if (!started_ && !Start(static_cast<unsigned char>(*data))) return status_;
  // zlib counts its input in 32-bit units.
  while (length > 0 && status_ == InflateStatus::kInProgress) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = piece;
    InflateInput();
    data += piece;
    length -= piece;
  }
  return status_;
}

InflateStatus BodyInflater::Finish() {
  if (status_ == InflateStatus::kInProgress)
    status_ = !started_ || memberEnded_ ? InflateStatus::kComplete : InflateStatus::kTruncated;
  return status_;
}

bool BodyInflater::Start(unsigned char first) {
  const bool gzip = coding_ == ContentCoding::kGzip;
  const int windowBits = gzip || StartsZlibOrGzipHeader(first) ? kZlibOrGzipStream : kBareDeflateStream;
  started_ = inflateInit2(&stream_, windowBits) == Z_OK;
  if (!started_) status_ = InflateStatus::kCorrupt;
  return started_;
}

// Runs zlib until it has taken the whole input and given all the output it can.
void BodyInflater::InflateInput() {
  while (status_ == InflateStatus::kInProgress) {
    if (memberEnded_) {
      if (stream_.avail_in == 0) return;
      if (coding_ != ContentCoding::kGzip || inflateReset(&stream_) != Z_OK) {
        status_ = InflateStatus::kCorrupt;
        return;
      }
      memberEnded_ = false;
    }
    if (size_ == capacity_) Grow();
    stream_.next_out = reinterpret_cast<Bytef*>(buffer_.get() + size_);
    stream_.avail_out = static_cast<uInt>(capacity_ - size_);
    const int result = inflate(&stream_, Z_NO_FLUSH);
    size_ = capacity_ - stream_.avail_out;
    if (size_ > limit_) {
      size_ = limit_;
      status_ = InflateStatus::kOverLimit;
    } else if (result == Z_STREAM_END) {
      memberEnded_ = true;
    } else if (result == Z_OK || result == Z_BUF_ERROR) {
      if (stream_.avail_out > 0) return;
    } else {
      status_ = InflateStatus::kCorrupt;
    }
  }
}

// The buffer holds one byte more than the limit, so that a stream which
// goes on past the limit shows it by filling that byte.
void BodyInflater::Grow() {
  const size_t ceiling = limit_ + 1;
  // One byte past the expected size lets the stream's end be seen without another block.
  const size_t first = std::max(kFirstOutputBlock, expectedSize_ + 1);
  const size_t wanted = std::min(ceiling, capacity_ == 0 ? first : 2 * capacity_);
  // Output blocks of zlib's 32-bit size.
  const size_t capacity = std::min<size_t>(wanted, capacity_ + (1u << 30));
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}
