#pragma once
// The ICAP responses of the REQMOD service. Each carries the service's
// ISTag, which names the policy the answer was judged by.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_icap {

inline constexpr std::string_view kContinueResponse = "ICAP/1.0 100 Continue\r\n\r\n";

// What the OPTIONS response announces.
struct ServiceAnnouncement {
  std::string istag;  // without its quotes
  size_t previewBytes = 0;
  size_t maxConnections = 0;
  unsigned optionsTtlSeconds = 0;
};

std::string OptionsResponse(const ServiceAnnouncement& announcement);

// A response in three pieces, so that a large echoed body is written from
// where it is held rather than copied into the response.
struct IcapAnswer {
  std::string front;
  std::string_view body;
  std::string back;
};

// 204: the request goes on unchanged.
IcapAnswer UnchangedResponse(std::string_view istag);
// 200 carrying the encapsulated request as it came, for clients that did
// not offer 204; `body` is the decoded body (none when !hasBody).
IcapAnswer EchoResponse(std::string_view istag, std::string_view header, std::string_view body, bool hasBody);
// 200 carrying an HTTP response (status line, fields, body) that the
// client gets instead of the origin's.
IcapAnswer HttpResponseAnswer(std::string_view istag, std::string_view httpResponse);
// An ICAP error; the connection closes after it.
IcapAnswer ErrorResponse(std::string_view istag, int status);

}  // namespace vorn_icap
