#pragma once
// A popup request document as the module sends it, read into the texts the
// window shows; the "ids_" string identifiers are resolved here.

#include <cstdint>
#include <optional>
#include <string>

namespace vorn_host {

struct PopupRequest {
  std::string title;
  std::string content;
  std::string buttonLabel;
  int32_t buttonAction = 0;  // the number reported when the button is clicked
};

// Nothing when the text is not a JSON object with a "private" . "required" .
// "text" . "content" string.
std::optional<PopupRequest> ReadPopupRequest(const char* json);

// The text for a string identifier; an identifier not known is shown as it is.
std::string ResolveStringId(const std::string& id);

}  // namespace vorn_host
