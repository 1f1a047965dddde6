#include "host/proxy/local_responses.h"

namespace vorn_proxy {
namespace {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 502:
      return "Bad Gateway";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string LocalResponse(int status, std::string_view explanation, bool keepAlive) {
  const std::string title = std::to_string(status) + " " + std::string(ReasonPhrase(status));
  const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                           "</title></head>\n<body><h1>" + title + "</h1>\n<p style=\"white-space: pre-line\">" +
                           HtmlEscape(explanation) + "</p></body></html>\n";
  std::string response = "HTTP/1.1 " + title + "\r\n";
  response += "Content-Type: text/html; charset=utf-8\r\n";
  response += "Content-Length: " + std::to_string(page.size()) + "\r\n";
  response += "Cache-Control: no-store\r\n";
  if (!keepAlive) response += "Connection: close\r\n";
  return response + "\r\n" + page;
}

std::string ForbiddenResponse(std::string_view notification, bool keepAlive) {
  return LocalResponse(403, notification.empty() ? "This upload was stopped by policy." : notification, keepAlive);
}

}  // namespace vorn_proxy
