// Request parsing speed on a 16 MiB upload (one file, and three files of a
// third each), beside the two passes it is measured against: a plain memchr
// scan for LF over the same bytes (the search the multipart engine makes
// inside part data) and the MD5 pass that the fingerprint check makes over
// the file anyway.
//
// Targets: the engine scans file data at no less than half the speed of the
// memchr scan; Parse plus one copy of the file costs no more than 0.3 of the
// MD5 pass.
//
// A gzip body is measured beside zlib's own rate: one inflate call into a
// buffer of the known size, the fastest zlib decodes these bytes.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "parse/content_decoding.h"
#include "parse/http_parser.h"
#include "parse/multipart_parser.h"
#include "text/text_utils.h"

namespace {

constexpr size_t kFileSize = 16u << 20;
constexpr size_t kChunkSize = 64u << 10;
constexpr int kRounds = 7;
constexpr char kBoundary[] = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// Keeps results alive so that no measured pass is optimised away.
volatile uint64_t sink;

// Best wall time of several rounds, in seconds.
double BestSeconds(const std::function<void()>& pass) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

double MebibytesPerSecond(size_t bytes, double seconds) { return static_cast<double>(bytes) / (1 << 20) / seconds; }

std::string RandomFile() {
  std::mt19937_64 random(20260101);
  std::string file(kFileSize, '\0');
  for (size_t i = 0; i < file.size(); i += 8) {
    const uint64_t value = random();
    std::memcpy(&file[i], &value, std::min<size_t>(8, file.size() - i));
  }
  return file;
}

// Text with CR LF line ends, 64 bytes a line: the engine stops at every line.
std::string TextFile() {
  std::string file;
  file.reserve(kFileSize);
  for (uint64_t line = 0; file.size() < kFileSize; ++line) {
    char text[80];
    std::snprintf(text, sizeof text, "%012" PRIu64 ",quarterly,report,row,of,the,upload,benchmark\r\n", line);
    file.append(text);
  }
  file.resize(kFileSize);
  return file;
}

std::string MultipartBody(const std::vector<std::string>& files) {
  std::string body =
      std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nquarterly report\r\n";
  for (size_t i = 0; i < files.size(); ++i) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file" + std::to_string(i) +
            "\"; filename=\"report" + std::to_string(i) + ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += files[i] + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// The file cut into `count` files of nearly equal size.
std::vector<std::string> Pieces(const std::string& file, size_t count) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < count; ++i) {
    const size_t start = file.size() * i / count;
    pieces.push_back(file.substr(start, file.size() * (i + 1) / count - start));
  }
  return pieces;
}

std::string RequestHead(const std::string& framing) {
  return std::string("POST /upload HTTP/1.1\r\nHost: files.example\r\nContent-Type: multipart/form-data; boundary=") +
         kBoundary + "\r\n" + framing + "\r\n\r\n";
}

std::string ChunkedBody(const std::string& body) {
  std::string chunked;
  chunked.reserve(body.size() + body.size() / kChunkSize * 16 + 16);
  char size[16];
  for (size_t at = 0; at < body.size(); at += kChunkSize) {
    const size_t length = std::min(kChunkSize, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", length);
    chunked.append(size).append(body, at, length).append("\r\n");
  }
  return chunked + "0\r\n\r\n";
}

// The engine alone, with the base class's empty notifications.
class BareMultipartParser : public CMultipartParser {};

uint64_t CountLineFeeds(const std::string& bytes) {
  uint64_t count = 0;
  const char* at = bytes.data();
  const char* end = at + bytes.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

// Parse (and decode: nothing to do without a Content-Encoding), then one
// copy of each file (what the extraction made before its records viewed the
// body; kept as the figure the targets were set on).
std::vector<std::vector<uint8_t>> ParseAndCopy(CHttpParser& parser, const std::string& request) {
  parser.Reset(0);
  parser.Parse(request.data(), request.size());
  parser.DecodeBody(256u << 20);
  std::vector<std::vector<uint8_t>> copies;
  for (const CapturedFile& file : parser.GetFiles()) {
    const char* start = nullptr;
    uint32_t length = 0;
    parser.GetFileContent(file, start, length);
    if (length != 0) copies.emplace_back(start, start + length);
  }
  return copies;
}

std::vector<std::vector<uint8_t>> AsBytes(const std::vector<std::string>& files) {
  std::vector<std::vector<uint8_t>> bytes;
  for (const std::string& file : files) bytes.emplace_back(file.begin(), file.end());
  return bytes;
}

void Row(const char* what, double seconds, size_t bytes) {
  std::printf("  %-34s %9.2f ms %10.1f MiB/s\n", what, seconds * 1e3, MebibytesPerSecond(bytes, seconds));
}

// Measures the files in a multipart body; false when parsing does not give them back.
bool Measure(const char* kind, const std::vector<std::string>& files) {
  std::string file;
  for (const std::string& piece : files) file += piece;
  const std::string body = MultipartBody(files);
  const std::string request = RequestHead("Content-Length: " + std::to_string(body.size())) + body;
  const std::string chunked = RequestHead("Transfer-Encoding: chunked") + ChunkedBody(body);

  CHttpParser parser;
  for (const std::string* r : {&request, &chunked}) {
    if (ParseAndCopy(parser, *r) != AsBytes(files)) {
      std::fprintf(stderr, "%s: the parsed file differs from the file sent\n", kind);
      return false;
    }
  }

  BareMultipartParser engineOwner;
  const double engine = BestSeconds([&] {
    engineOwner.SetBoundary(std::string("--") + kBoundary);
    engineOwner.Feed(body.data(), body.size());
  });
  const double memchrScan = BestSeconds([&] { sink = CountLineFeeds(body); });
  const double parse = BestSeconds([&] {
    parser.Reset(0);
    sink = parser.Parse(request.data(), request.size());
  });
  const double parseAndCopy = BestSeconds([&] { sink = ParseAndCopy(parser, request).size(); });
  const double chunkedParse = BestSeconds([&] {
    parser.Reset(0);
    sink = parser.Parse(chunked.data(), chunked.size());
  });
  const double chunkedParseAndCopy = BestSeconds([&] { sink = ParseAndCopy(parser, chunked).size(); });
  const double md5 = BestSeconds([&] { sink = Md5Hex(file.data(), file.size()).size(); });

  std::printf("16 MiB %s in %zu file part(s) of a multipart body (%zu bytes, %" PRIu64 " LFs), best of %d rounds\n",
              kind, files.size(), body.size(), CountLineFeeds(body), kRounds);
  Row("multipart engine (Feed)", engine, body.size());
  Row("memchr scan for LF", memchrScan, body.size());
  Row("Parse, Content-Length", parse, request.size());
  Row("Parse + file copy, Content-Length", parseAndCopy, request.size());
  Row("Parse, chunked (64 KiB chunks)", chunkedParse, chunked.size());
  Row("Parse + file copy, chunked", chunkedParseAndCopy, chunked.size());
  Row("MD5 pass over the file", md5, file.size());
  std::printf("  engine / memchr speed:                %.2f (target >= 0.5)\n", memchrScan / engine);
  std::printf("  (Parse + copy) / MD5, Content-Length: %.3f (target <= 0.3)\n", parseAndCopy / md5);
  std::printf("  (Parse + copy) / MD5, chunked:        %.3f\n\n", chunkedParseAndCopy / md5);
  return true;
}

std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

size_t ZlibInflate(const std::string& compressed, std::vector<char>& out) {
  z_stream stream{};
  inflateInit2(&stream, 15 + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  inflate(&stream, Z_FINISH);
  const size_t produced = stream.total_out;
  inflateEnd(&stream);
  return produced;
}

// A multipart body sent gzip-compressed: the inflater against zlib's own
// rate over the same bytes, and the whole path to the file's copy.
bool MeasureGzip(const char* kind, const std::string& file) {
  const std::string body = MultipartBody({file});
  const std::string compressed = Gzip(body);
  const std::string request =
      RequestHead("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(compressed.size())) + compressed;
  CHttpParser parser;
  if (ParseAndCopy(parser, request) != AsBytes({file})) {
    std::fprintf(stderr, "%s: the decoded file differs from the file sent\n", kind);
    return false;
  }
  std::vector<char> out(body.size());
  const double zlib = BestSeconds([&] { sink = ZlibInflate(compressed, out); });
  const double inflater = BestSeconds([&] {
    BodyInflater decoder(ContentCoding::kGzip, 256u << 20, GzipSizeHint(compressed));
    decoder.Feed(compressed.data(), compressed.size());
    sink = static_cast<uint64_t>(decoder.Finish()) + decoder.Output().size();
  });
  const double whole = BestSeconds([&] { sink = ParseAndCopy(parser, request).size(); });

  std::printf("16 MiB %s in a gzip multipart body (%zu bytes compressed, %zu decoded), best of %d rounds\n", kind,
              compressed.size(), body.size(), kRounds);
  Row("zlib inflate, one call", zlib, body.size());
  Row("BodyInflater", inflater, body.size());
  Row("Parse + decode + file copy", whole, body.size());
  std::printf("  BodyInflater / zlib speed:            %.2f\n\n", zlib / inflater);
  return true;
}

}  // namespace

int main() {
  const std::string random = RandomFile();
  return Measure("random file", {random}) && Measure("CR LF text file", {TextFile()}) &&
                 Measure("random file", Pieces(random, 3)) && MeasureGzip("CR LF text file", TextFile()) &&
                 MeasureGzip("random file", random)
             ? 0
             : 1;
}
