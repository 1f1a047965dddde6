#pragma once
// A chunked body as the front ends forward it: the data the client sent,
// in chunks whose sizes are plain lower-case hex, without chunk extensions,
// ended by the last chunk and the trailer fields that may follow a body.

#include <string>
#include <string_view>

#include "host/admission/admission.h"

namespace vorn_admission {

// "<size hex>\r\n<data>\r\n"; nothing for empty data, which would end the body.
void AppendChunk(std::string& body, std::string_view data);

// "0\r\n", the trailer fields that pass IsForwardedTrailerField, "\r\n".
void AppendLastChunk(std::string& body, const std::vector<HeaderField>& trailers);

// Reads the trailer section after the last chunk-size line (field lines
// and the final empty line, CRLF-checked already); false when malformed.
bool ParseTrailerSection(std::string_view section, std::vector<HeaderField>& trailers);

// Trailer fields that frame the request, name its server, are the
// framework's own or may occur once (the module reads trailer fields into
// the same map as the header's) are dropped from the forwarded body.
bool IsForwardedTrailerField(std::string_view name);

}  // namespace vorn_admission
