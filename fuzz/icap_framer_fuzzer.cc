// The ICAP framer over any bytes, as the service drives it (asking for the
// rest after a preview, moving on after each transaction): the events are
// the same whether the bytes come whole or in pieces of a size the input
// chooses, every complete REQMOD goes through the admission of its
// encapsulated request, and nothing is held beyond the limits.
//
// Input: the first byte is the piece size (0 counts as 1), the rest the
// bytes a client sends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/icap/encapsulated_request.h"
#include "host/icap/icap_framer.h"

namespace {

constexpr size_t kBodyLimit = 4096;

std::string Summary(const vorn_icap::IcapFramer& framer) {
  const vorn_icap::IcapHead& head = framer.Head();
  vorn_icap::RequestToJudge judged;
  const vorn_admission::Refusal refusal = vorn_icap::AdmitEncapsulatedRequest(
      framer.EncapsulatedHeader(), framer.Body(), head.hasBody, {}, kBodyLimit * 2, 64 * 1024, judged);
  if (framer.Body().size() > kBodyLimit) abort();
  return std::to_string(static_cast<int>(head.method)) + head.uri + "|" + framer.EncapsulatedHeader() + "|" +
         framer.Body() + "|" + std::to_string(refusal.status) + "|" + judged.request;
}

std::vector<std::string> Frame(std::string_view bytes, size_t pieceSize) {
  vorn_icap::IcapFramer framer(kBodyLimit);
  std::vector<std::string> events;
  for (size_t start = 0; start < bytes.size(); start += pieceSize) {
    vorn_icap::IcapStep step = framer.Feed(bytes.substr(start, pieceSize));
    while (step != vorn_icap::IcapStep::kNeedMore) {
      if (step == vorn_icap::IcapStep::kRejected) {
        events.push_back("refused " + std::to_string(framer.RejectionStatus()));
        return events;
      }
      if (step == vorn_icap::IcapStep::kPreviewEnd) {
        events.push_back("preview");
        step = framer.ContinueAfterPreview();
        continue;
      }
      events.push_back(Summary(framer));
      step = framer.Next();
    }
    if (framer.Buffered() > 2 * 64 * 1024 + kBodyLimit + pieceSize) abort();
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pieceSize = data[0] == 0 ? 1 : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (Frame(bytes, bytes.size() + 1) != Frame(bytes, pieceSize)) abort();
  return 0;
}
