// What judging files by their bytes costs, each figure beside its baseline in
// the same run:
//   - a 64 KiB JSON API body (text, no carrier): parse and extraction with
//     SniffBodies on (judged) against the same with it off (bypassed);
//   - a 1 MiB file in a JSON body as base64: parse, decode and judge against
//     the MD5 pass over the decoded file;
//   - libmagic on the first bytes of a 16 MiB upload against its MD5 pass.
//
// Target: the JSON API body judged / bypassed rate >= 0.95; the others are
// reported.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "extract/true_type.h"
#include "extract/upload_extractor.h"
#include "parse/http_parser.h"
#include "text/text_utils.h"

namespace {

constexpr int kRounds = 9;
volatile size_t sink;

// Best wall time of several rounds of `repeat` passes, in seconds a pass.
double BestSeconds(const std::function<void()>& pass, int repeat) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) pass();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / repeat);
  }
  return best;
}

std::string RandomBytes(size_t size) {
  std::mt19937_64 random(20260104);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve(bytes.size() / 3 * 4 + 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    for (size_t c = 0; c < 4; ++c)
      text.push_back(c <= (bytes.size() - i) ? kAlphabet[(group >> (18 - 6 * c)) & 0x3F] : '=');
  }
  return text;
}

// A list API's answer sent back as a request: records of short strings and numbers.
std::string JsonApiBody(size_t size) {
  std::string body = "{\"items\":[";
  for (int i = 0; body.size() < size; ++i)
    body += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
            ",\"name\":\"customer record\",\"email\":\"someone@example.test\",\"tags\":[\"a\",\"b\"],\"active\":true}";
  return body + "]}";
}

std::string Post(const std::string& contentType, const std::string& body) {
  return "POST /api/items HTTP/1.1\r\nHost: app.example.test\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Parses and extracts as the pipeline does; the files found.
size_t Judge(CHttpParser& parser, UploadExtractor& extractor, const std::string& request) {
  parser.Reset(0);
  parser.Parse(request.data(), request.size());
  FileArray files;
  extractor.ExtractFiles(&parser, files);
  return files.size();
}

double Mebibytes(size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main() {
  CHttpParser parser;
  UploadExtractor judged;
  UploadExtractor bypassed;
  WebmailSettings off;
  off.sniffBodies = false;
  off.trueTypeRule = false;
  bypassed.ApplySettings(off);

  const std::string api = Post("application/json", JsonApiBody(64 << 10));
  const double judgedSeconds = BestSeconds([&] { sink = Judge(parser, judged, api); }, 200);
  const double bypassedSeconds = BestSeconds([&] { sink = Judge(parser, bypassed, api); }, 200);
  std::printf("64 KiB JSON API body: judged %.1f us, bypassed %.1f us, judged/bypassed rate %.3f (target >= 0.95)\n",
              judgedSeconds * 1e6, bypassedSeconds * 1e6, bypassedSeconds / judgedSeconds);

  const std::string file = RandomBytes(1 << 20);
  const std::string carrier = Post("application/json", "{\"name\":\"a.bin\",\"content\":\"" + Base64(file) + "\"}");
  const double carrierSeconds = BestSeconds([&] { sink = Judge(parser, judged, carrier); }, 5);
  const double md5Seconds = BestSeconds([&] { sink = Md5Hex(file.data(), file.size()).size(); }, 5);
  std::printf("1 MiB file in JSON base64: decode + judge %.2f ms (%.0f MiB/s), MD5 %.2f ms (%.0f MiB/s), ratio %.2f\n",
              carrierSeconds * 1e3, Mebibytes(file.size()) / carrierSeconds, md5Seconds * 1e3,
              Mebibytes(file.size()) / md5Seconds, carrierSeconds / md5Seconds);

  const std::string upload = RandomBytes(16 << 20);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(upload.data()), upload.size());
  const double magicSeconds = BestSeconds([&] { sink = SniffTrueType(bytes).mimeType.size(); }, 20);
  const double uploadMd5Seconds = BestSeconds([&] { sink = Md5Hex(upload.data(), upload.size()).size(); }, 1);
  std::printf("16 MiB upload: libmagic on its first %zu bytes %.1f us, MD5 of the whole %.1f ms, ratio %.5f\n",
              kTrueTypePrefixBytes, magicSeconds * 1e6, uploadMd5Seconds * 1e3, magicSeconds / uploadMd5Seconds);
  return 0;
}
