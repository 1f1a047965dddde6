// The bounded body inflater with a coding, a bound and a piece size chosen
// by the input: the status and the output are the same whether the body
// comes whole or in pieces, the output never passes the bound, and a body
// that decodes completely decodes the same under a bound of exactly its
// size and stops one byte short of it under a bound one byte smaller.
//
// Input: one byte for the coding (even gzip, odd deflate), one byte for
// the piece size (1 to 256), two bytes for the bound (1 to 65536, little
// endian), then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parse/content_decoding.h"

namespace {

struct Run {
  InflateStatus status;
  std::string output;
};

Run Inflate(ContentCoding coding, std::string_view body, size_t limit, size_t piece) {
  BodyInflater inflater(coding, limit);
  for (size_t at = 0; at < body.size(); at += piece) inflater.Feed(body.data() + at, std::min(piece, body.size() - at));
  const InflateStatus status = inflater.Finish();
  return {status, std::string(inflater.Output())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const ContentCoding coding = (data[0] & 1) == 0 ? ContentCoding::kGzip : ContentCoding::kDeflate;
  const size_t piece = size_t{data[1]} + 1;
  const size_t limit = (size_t{data[2]} | size_t{data[3]} << 8) + 1;
  const std::string_view body(reinterpret_cast<const char*>(data + 4), size - 4);

  const Run whole = Inflate(coding, body, limit, body.size() + 1);
  const Run pieces = Inflate(coding, body, limit, piece);
  if (whole.status != pieces.status || whole.output != pieces.output) std::abort();
  if (whole.output.size() > limit || whole.status == InflateStatus::kInProgress) std::abort();
  if (whole.status == InflateStatus::kOverLimit && whole.output.size() != limit) std::abort();

  if (whole.status == InflateStatus::kComplete && !whole.output.empty()) {
    const Run exact = Inflate(coding, body, whole.output.size(), piece);
    if (exact.status != InflateStatus::kComplete || exact.output != whole.output) std::abort();
    const Run shorter = Inflate(coding, body, whole.output.size() - 1, piece);
    const std::string_view head = std::string_view(whole.output).substr(0, whole.output.size() - 1);
    if (shorter.output.size() > 0 && (shorter.status != InflateStatus::kOverLimit || shorter.output != head))
      std::abort();
  }
  return 0;
}
