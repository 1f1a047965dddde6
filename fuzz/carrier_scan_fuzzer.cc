// The carrier scanners over any bytes: the first byte picks the reader (JSON
// body, form body, one value, a transfer encoding), the rest is its input.
// Every scan stays within its bounds, every carrier file it returns holds
// bytes and a name, a partial one never exceeds the decoding limit, and both
// JSON readers agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "extract/carrier_scan.h"
#include "text/base64.h"

namespace {

constexpr size_t kDecodingLimit = 64 * 1024;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckFiles(const CarrierScan& scan) {
  Require(scan.files.size() <= kMaxCarriers);
  for (const CarrierFile& file : scan.files) {
    Require(!file.name.empty());
    Require(file.bytes.size() <= kDecodingLimit || !file.partial);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CarrierSettings settings;
  settings.carrierMinBytes = 64;  // small enough that mutations reach the decoders
  settings.decodingLimit = kDecodingLimit;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      // simdjson's reader and RapidJSON's find the same carriers and the
      // same bounds (the syntax verdict may differ on numbers out of range).
      const CarrierScan tree = ScanJsonCarriers(input, settings);
      CheckFiles(tree);
      CarrierSettings streamedOnly = settings;
      streamedOnly.simdJsonMaxBytes = 0;
      const CarrierScan stream = ScanJsonCarriers(input, streamedOnly);
      Require(tree.files.size() == stream.files.size());
      Require((tree.status == ScanStatus::kBeyondBounds) == (stream.status == ScanStatus::kBeyondBounds));
      break;
    }
    case 1:
      CheckFiles(ScanFormCarriers(input, settings));
      break;
    case 2: {
      size_t budget = settings.decodingLimit;
      if (const std::optional<CarrierFile> file = ReadCarrier(input, true, settings, budget))
        Require(!file->bytes.empty() || file->partial);
      Require(budget <= settings.decodingLimit);
      break;
    }
    default: {
      const Base64Decoding decoding = DecodeBase64(input, kDecodingLimit);
      Require(decoding.bytes.size() <= kDecodingLimit);
      Require(DecodeQuotedPrintable(input).size() <= input.size());
      break;
    }
  }
  return 0;
}
