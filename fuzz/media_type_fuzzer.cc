// The header parameter parser on any value: every view it returns lies in
// the value, no parameter has an empty name, a value is never longer than
// what was written for it, Find gives the first of a name, the same value
// reads the same again; the Content-Type analysis and the RFC 8187 decoder
// take whatever the parser gives them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parse/media_type.h"
#include "parse/multipart_parser.h"
#include "text/text_utils.h"

namespace {

bool Within(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const ParameterizedValue parsed = ParseParameterizedValue(value);
  if (!Within(parsed.type, value)) std::abort();
  for (const HeaderParameter& parameter : parsed.parameters) {
    if (parameter.name.empty() || !Within(parameter.name, value) || !Within(parameter.written, value)) std::abort();
    if (parameter.value.size() > parameter.written.size()) std::abort();
    const HeaderParameter* first = parsed.Find(parameter.name);
    if (first == nullptr || first > &parameter || !EqualsNoCase(first->name, parameter.name)) std::abort();
    std::string decoded;
    DecodeExtendedValue(parameter.value, decoded);
  }
  const ParameterizedValue again = ParseParameterizedValue(value);
  if (again.parameters.size() != parsed.parameters.size() || again.malformed != parsed.malformed) std::abort();
  const ContentTypeAnalysis analysis = AnalyzeContentType(value);
  if (analysis.kind == ContentTypeAnalysis::Kind::kMultipart && analysis.delimiter.rfind("--", 0) != 0) std::abort();
  return 0;
}
