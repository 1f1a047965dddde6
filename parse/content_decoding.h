#pragma once
// Request bodies sent with a Content-Encoding: which coding a field value
// names, and a streaming inflater for the gzip and deflate codings whose
// output never grows past a bound, however far the input would inflate.

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string_view>

enum class ContentCoding { kIdentity, kGzip, kDeflate, kUnsupported };

// The coding of the Content-Encoding field values, joined with commas: a
// list of coding names without regard to letter case, "identity" and empty
// entries ignored, "x-gzip" the same as "gzip". More than one coding that
// changes the bytes, or any other name (such as "br"), is unsupported.
ContentCoding ReadContentCoding(std::string_view fieldValues);

enum class InflateStatus {
  kInProgress,  // all input taken, the stream goes on
  kComplete,    // the stream (every gzip member) ended with the input
  kOverLimit,   // the stream would inflate past the limit; the output holds the first `limit` bytes
  kCorrupt,     // bytes that are not the coding's (or that follow a deflate stream's end)
  kTruncated,   // the input ended inside the stream
};

// The decoded size a whole gzip body announces in its last member's
// trailer, but never more than deflate's largest ratio (1032 to 1) allows
// for the body's size: a hint, 0 for a body too short to hold a trailer.
size_t GzipSizeHint(std::string_view body);

// True for the statuses after which the output is not the whole body.
inline bool IsCutShort(InflateStatus status) {
  return status == InflateStatus::kOverLimit || status == InflateStatus::kCorrupt ||
         status == InflateStatus::kTruncated;
}

// Decodes one gzip or deflate body fed in pieces. A gzip body may hold
// several members, one after the other, as gzip readers read them; a
// deflate body is a zlib stream or, as some clients send it, a bare deflate
// stream. The output is this object's own buffer, grown as it fills, never
// beyond `limit` bytes. `expectedSize`, the size the output is likely to
// reach (GzipSizeHint), sizes the buffer's first block.
class BodyInflater {
 public:
  BodyInflater(ContentCoding coding, size_t limit, size_t expectedSize = 0);
  ~BodyInflater();
  BodyInflater(const BodyInflater&) = delete;
  BodyInflater& operator=(const BodyInflater&) = delete;

  // Decodes the next bytes of the body; input after a final status is ignored.
  InflateStatus Feed(const char* data, size_t length);
  // The status once the whole body has been fed: a stream still in progress is truncated.
  InflateStatus Finish();

  std::string_view Output() const { return std::string_view(buffer_.get(), size_); }

 private:
  bool Start(unsigned char first);
  void InflateInput();
  void Grow();

  const ContentCoding coding_;
  const size_t limit_;
  const size_t expectedSize_;
  z_stream stream_{};
  bool started_ = false;
  bool memberEnded_ = false;  // a gzip member ended; the next byte starts another
  InflateStatus status_ = InflateStatus::kInProgress;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};
