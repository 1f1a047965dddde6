#pragma once
// What the fuzz targets of the collections across requests check of every
// hand-over: whole files and pieces never hand over more than the requests
// carried, first bytes of a file come with a larger announced size, and
// nothing handed over exceeds the accumulation limit.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "extract/webmail_attachment_base.h"
#include "framework/host_interfaces.h"
#include "parse/http_parser.h"

struct HandOverBounds {
  uint32_t limit = 0;
  uint64_t bodyBytesFed = 0;
  uint64_t bytesHandedOver = 0;

  // Parses the request and counts its body as fed; the body's length.
  uint32_t Parse(CHttpParser& parser, const std::string& request) {
    parser.Reset(0);
    parser.Parse(request.data(), request.size());
    const char* body = nullptr;
    uint32_t bodyLength = 0;
    parser.GetBody(body, bodyLength);
    bodyBytesFed += bodyLength;
    return bodyLength;
  }

  // A callback that checks each hand-over and forbids some in `verdict` (the
  // caller's, allowed before the request), so that refused collections are
  // exercised too.
  FileFoundCallback Checking(int32_t& verdict) {
    return [this, &verdict](const std::string&, const std::string&, std::span<const uint8_t> content,
                            uint64_t announcedSize) {
      if (content.size() > limit) std::abort();
      if (announcedSize != 0 && announcedSize <= content.size()) std::abort();
      if (announcedSize == 0) bytesHandedOver += content.size();
      if (bytesHandedOver > bodyBytesFed) std::abort();
      if (content.size() % 3 == 0) verdict = kVerdictForbidden;
    };
  }
};
