// The resumable upload analyser over scripted request sequences: tus
// creations and PATCH pieces, Content-Range pieces, header values as the
// script writes them, repeats, waits past the collection timeout and
// unrelated requests in between. Every collection handed over stays within
// the accumulation limit, no more bytes are handed over as files than the
// pieces carried, a file's first bytes come with a larger announced size, no
// unrelated request is taken, a piece past offset 0 of a target nothing began
// is refused, and no piece passes after a forbidden verdict on its target
// until a piece at offset 0 begins it again (but for a tus PATCH once a
// creation was offered: it may continue any creation still pending).
//
// Input: one step per line, words separated by blanks (at most 24 steps):
//   limit <bytes>                            accumulation limit, before the first request only
//   create <target> <length> <body length>   a tus creation (carrying the first bytes when
//                                            the body length is not 0)
//   patch <target> <offset> <body length>    a tus PATCH piece
//   range <target> <first> <last> <total> <body length>   a Content-Range PUT piece
//   offset <target> <text> <body length>     a PATCH whose Upload-Offset is the text
//   rangetext <target> <text> <body length>  a PUT whose Content-Range is the text ('_' for blanks)
//   repeat                                   the previous request again
//   wait                                     the clock moves past the collection timeout
//   gap <body length>                        a raw upload to another site
// Body bytes are generated from their length; lengths are capped at 70000.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/resumable_upload.h"
#include "framework/host_interfaces.h"
#include "fuzz/collection_checks.h"
#include "fuzz/script_steps.h"
#include "parse/http_parser.h"

namespace {

constexpr size_t kMaxSteps = 24;
constexpr size_t kMaxBody = 70000;
constexpr std::chrono::seconds kTimeout{60};

std::chrono::steady_clock::time_point now;

uint64_t Number(const std::vector<std::string>& words, size_t index) {
  return std::strtoull(Word(words, index).c_str(), nullptr, 10);
}

std::string Body(size_t length) { return LetterBody(std::min(length, kMaxBody)); }

std::string Request(const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body) {
  return method + " /" + target + " HTTP/1.1\r\nHost: up.example.test\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr char kTus[] = "Tus-Resumable: 1.0.0\r\n";
constexpr char kPiece[] = "Content-Type: application/offset+octet-stream\r\n";

std::string Patch(const std::string& target, const std::string& offset, size_t length) {
  return Request("PATCH", target, std::string(kTus) + kPiece + "Upload-Offset: " + offset + "\r\n", Body(length));
}

std::string Ranged(const std::string& target, const std::string& range, size_t length) {
  return Request("PUT", target, "Content-Range: " + range + "\r\n", Body(length));
}

// A step's request, the offset a piece claims and whether it may begin a
// collection (at offset 0, or written as text); empty for a step that is not
// a request.
struct Step {
  std::string request;
  std::string target;
  uint64_t offset = 0;
  bool creation = false;
  bool unrelated = false;
  bool mayBegin() const { return !creation && !unrelated && (offset == 0 || asText); }
  bool tusPiece() const { return request.starts_with("PATCH "); }
  bool asText = false;
};

Step StepOf(const std::vector<std::string>& words) {
  const std::string& kind = words[0];
  const std::string target = Word(words, 1);
  if (kind == "create")
    return {Request("POST", target,
                    std::string(kTus) + "Upload-Length: " + Word(words, 2) + "\r\n" +
                        "Upload-Metadata: filename cmVwb3J0LnBkZg==\r\n" + (Number(words, 3) ? kPiece : ""),
                    Body(Number(words, 3))),
            target, 0, true};
  if (kind == "patch") return {Patch(target, Word(words, 2), Number(words, 3)), target, Number(words, 2)};
  if (kind == "range")
    return {Ranged(target, "bytes " + Word(words, 2) + "-" + Word(words, 3) + "/" + Word(words, 4), Number(words, 5)),
            target, Number(words, 2)};
  if (kind == "offset") return {Patch(target, Word(words, 2), Number(words, 3)), target, 1, false, false, true};
  if (kind == "rangetext") {
    std::string text = Word(words, 2);
    std::replace(text.begin(), text.end(), '_', ' ');
    return {Ranged(target, text, Number(words, 3)), target, 1, false, false, true};
  }
  if (kind == "gap")
    return {
        "POST /up HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
            std::to_string(Body(Number(words, 1)).size()) + "\r\n\r\n" + Body(Number(words, 1)),
        "", 0, false, true};
  return {};
}

struct Harness {
  CResumableUploadAnalysis analysis;
  HandOverBounds bounds;
  bool anyCreation = false;
  std::map<std::string, bool> begun;    // a piece at offset 0 was offered for the target
  std::map<std::string, bool> refused;  // a forbidden verdict since then

  Harness() {
    SetLimit(1024);
    analysis.SetTimeSource([] { return now; });
    analysis.SetCollectionTimeout(kTimeout);
  }

  void SetLimit(uint32_t bytes) {
    bounds.limit = std::max<uint32_t>(bytes, 1);
    analysis.SetAccumulationLimit(bounds.limit);
  }

  void Offer(const Step& step) {
    CHttpParser parser;
    const uint32_t bodyLength = bounds.Parse(parser, step.request);
    int32_t verdict = kVerdictAllowed;
    const FileFoundCallback handOver = bounds.Checking(verdict);
    const WebmailTaking taking = analysis.AnalyzeRequest(&parser, handOver);
    if (taking == WebmailTaking::kJudge) analysis.RecordVerdict(verdict);
    if (step.unrelated) {
      if (taking != WebmailTaking::kNotTaken) std::abort();
      return;
    }
    // Any target's PATCH may continue what a creation began.
    if (step.creation) anyCreation = true;
    if (step.mayBegin()) {
      begun[step.target] = true;
      refused[step.target] = false;
    }
    if (!step.mayBegin() && !step.creation && bodyLength != 0 && !anyCreation && !begun[step.target] &&
        taking != WebmailTaking::kRefuse)
      std::abort();
    if (taking == WebmailTaking::kPass && refused[step.target] && !(step.tusPiece() && anyCreation)) std::abort();
    if (taking == WebmailTaking::kJudge && verdict != kVerdictAllowed) refused[step.target] = true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  now = {};
  Harness harness;
  Step previous;
  ForEachStep(script, kMaxSteps, [&](const std::vector<std::string>& words) {
    if (words[0] == "limit") {
      if (previous.request.empty())
        harness.SetLimit(static_cast<uint32_t>(std::min<uint64_t>(Number(words, 1), kMaxBody)));
      return;
    }
    if (words[0] == "wait") {
      now += kTimeout + std::chrono::seconds(1);
      return;
    }
    const Step step = words[0] == "repeat" ? previous : StepOf(words);
    if (step.request.empty()) return;
    harness.Offer(step);
    previous = step;
  });
  return 0;
}
