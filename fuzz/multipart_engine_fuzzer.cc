// The multipart engine with a boundary and split points chosen by the input:
// the events are the same whether the body comes whole, split at the chosen
// points, or one byte at a time, and every byte is consumed.
//
// Input: the boundary up to the first LF, then the split offsets as decimal
// numbers separated by ',' up to the second LF, then the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/split_offsets.h"
#include "parse/multipart_engine.h"

namespace {

// The event log of one run; consecutive pieces of one kind are merged and
// empty pieces dropped, since where a piece ends depends on the buffers.
struct Recording {
  std::vector<std::string> events;
  size_t stoppedAt = 0;

  void Piece(char kind, const char* data, size_t length) {
    if (length == 0) return;
    if (!events.empty() && events.back()[0] == kind) {
      events.back().append(data, length);
    } else {
      events.push_back(std::string(1, kind) + std::string(data, length));
    }
  }
  bool operator==(const Recording&) const = default;
};

Recording& Of(MultipartEngine* engine) { return *static_cast<Recording*>(engine->GetOwner()); }

const MultipartCallbacks kRecordingCallbacks = {
    [](MultipartEngine* e, const char* d, size_t n) { return Of(e).Piece('F', d, n), 0; },
    [](MultipartEngine* e, const char* d, size_t n) { return Of(e).Piece('V', d, n), 0; },
    [](MultipartEngine* e, const char* d, size_t n) { return Of(e).Piece('D', d, n), 0; },
    [](MultipartEngine* e) { return Of(e).events.push_back("begin"), 0; },
    [](MultipartEngine* e) { return Of(e).events.push_back("headers"), 0; },
    [](MultipartEngine* e) { return Of(e).events.push_back("end"), 0; },
    [](MultipartEngine* e) { return Of(e).events.push_back("body-end"), 0; },
    [](MultipartEngine* e) { return Of(e).events.push_back("malformed"), 0; },
};

// Feeds the body in the pieces between consecutive cut offsets (sorted, within
// the body), each from a buffer of exactly its size so that a read past a
// piece is caught; stops where the engine stops.
Recording Run(std::string_view delimiter, std::string_view body, const std::vector<size_t>& cuts) {
  Recording recording;
  MultipartEnginePtr engine(MultipartEngine::Create(delimiter, &kRecordingCallbacks));
  if (!engine) std::abort();
  engine->SetOwner(&recording);
  size_t start = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t end = i < cuts.size() ? cuts[i] : body.size();
    if (end < start) continue;
    const std::vector<char> piece(body.begin() + start, body.begin() + end);
    const size_t consumed = engine->Execute(piece.data(), piece.size());
    if (consumed != piece.size()) std::abort();
    recording.stoppedAt = start + consumed;
    if (consumed < piece.size()) return recording;
    start = end;
  }
  return recording;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t firstLine = input.find('\n');
  if (firstLine == std::string_view::npos) return 0;
  const size_t secondLine = input.find('\n', firstLine + 1);
  if (secondLine == std::string_view::npos) return 0;
  const std::string delimiter = "--" + std::string(input.substr(0, firstLine));
  const std::string_view body = input.substr(secondLine + 1);
  const std::vector<size_t> cuts = ParseCuts(input.substr(firstLine + 1, secondLine - firstLine - 1), body.size());

  const Recording whole = Run(delimiter, body, {});
  if (Run(delimiter, body, cuts) != whole) std::abort();
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < body.size(); ++i) everyByte.push_back(i);
  if (Run(delimiter, body, everyByte) != whole) std::abort();
  return 0;
}
