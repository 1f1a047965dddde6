#pragma once
// Bodies in the gzip and deflate codings, made with zlib for the tests.

#include <zlib.h>

#include <string>

enum class Wrapper { kGzip, kZlib, kBareDeflate };

inline std::string Compress(const std::string& text, Wrapper wrapper, int level = Z_DEFAULT_COMPRESSION) {
  z_stream stream{};
  const int windowBits = wrapper == Wrapper::kGzip ? 15 + 16 : wrapper == Wrapper::kZlib ? 15 : -15;
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
