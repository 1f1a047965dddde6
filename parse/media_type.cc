#include "parse/media_type.h"

#include "platform/code_page.h"
#include "text/text_utils.h"

namespace {

// Header values reach the parser with their line ends when a multipart part
// header was read from the body; they count as whitespace.
bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && IsWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// Walks the value once; `position` never moves backwards.
class ParameterScanner {
 public:
  explicit ParameterScanner(std::string_view text) : text_(text) {}

  ParameterizedValue Scan() {
    ParameterizedValue result;
    const size_t semicolon = text_.find(';');
    result.type = TrimWhitespace(text_.substr(0, semicolon));
    position_ = semicolon == std::string_view::npos ? text_.size() : semicolon;
    while (position_ < text_.size()) {
      ++position_;  // the ';'
      ScanParameter(result);
    }
    return result;
  }

 private:
  void ScanParameter(ParameterizedValue& result) {
    const size_t nameStart = position_;
    while (position_ < text_.size() && text_[position_] != '=' && text_[position_] != ';') ++position_;
    const std::string_view name = TrimWhitespace(text_.substr(nameStart, position_ - nameStart));
    if (position_ == text_.size() || text_[position_] == ';') {
      // ";;" and a trailing ';' are empty parameters; a name alone is not a parameter.
      if (!name.empty()) result.malformed = true;
      return;
    }
    ++position_;  // the '='
    HeaderParameter parameter;
    parameter.name = name;
    SkipWhitespace();
    if (position_ < text_.size() && text_[position_] == '"') {
      ScanQuotedValue(parameter, result.malformed);
    } else {
      ScanTokenValue(parameter);
    }
    if (name.empty()) {
      result.malformed = true;
      return;
    }
    result.parameters.push_back(std::move(parameter));
  }

  // A quoted string with quoted-pairs; anything between the closing quote and
  // the next ';' is not part of the value.
  void ScanQuotedValue(HeaderParameter& parameter, bool& malformed) {
    const size_t start = position_++;
    bool closed = false;
    while (position_ < text_.size()) {
      const char c = text_[position_++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && position_ < text_.size()) {
        parameter.value.push_back(text_[position_++]);
        continue;
      }
      parameter.value.push_back(c);
    }
    parameter.written = text_.substr(start, position_ - start);
    if (!closed) {
      malformed = true;
      return;
    }
    SkipWhitespace();
    if (position_ == text_.size() || text_[position_] == ';') return;
    malformed = true;
    const size_t semicolon = text_.find(';', position_);
    position_ = semicolon == std::string_view::npos ? text_.size() : semicolon;
  }

  void ScanTokenValue(HeaderParameter& parameter) {
    const size_t start = position_;
    const size_t semicolon = text_.find(';', position_);
    position_ = semicolon == std::string_view::npos ? text_.size() : semicolon;
    parameter.written = TrimWhitespace(text_.substr(start, position_ - start));
    parameter.value.assign(parameter.written);
  }

  void SkipWhitespace() {
    while (position_ < text_.size() && IsWhitespace(text_[position_])) ++position_;
  }

  std::string_view text_;
  size_t position_ = 0;
};

std::string Latin1ToActiveCodePage(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (const char c : bytes) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return WideToMultiByteText(wide.data(), static_cast<int32_t>(wide.size()), platform::kActiveCodePage);
}

std::string Utf8ToActiveCodePage(std::string_view bytes) {
  const std::u16string wide =
      MultiByteToWideText(bytes.data(), static_cast<int32_t>(bytes.size()), platform::kCodePageUtf8);
  return WideToMultiByteText(wide.data(), static_cast<int32_t>(wide.size()), platform::kActiveCodePage);
}

}  // namespace

bool ParameterizedValue::TypeIs(std::string_view expected) const { return EqualsNoCase(type, expected); }

bool ParameterizedValue::TopLevelTypeIs(std::string_view expected) const {
  const size_t slash = type.find('/');
  return slash != std::string_view::npos && EqualsNoCase(type.substr(0, slash), expected);
}

const HeaderParameter* ParameterizedValue::Find(std::string_view name) const {
  for (const HeaderParameter& parameter : parameters)
    if (EqualsNoCase(parameter.name, name)) return &parameter;
  return nullptr;
}

ParameterizedValue ParseParameterizedValue(std::string_view value) { return ParameterScanner(value).Scan(); }

bool DecodeExtendedValue(std::string_view value, std::string& decoded) {
  const size_t charsetEnd = value.find('\'');
  if (charsetEnd == std::string_view::npos) return false;
  const size_t languageEnd = value.find('\'', charsetEnd + 1);
  if (languageEnd == std::string_view::npos) return false;
  const std::string_view charset = value.substr(0, charsetEnd);
  const std::string bytes = PercentDecode(value.substr(languageEnd + 1));
  if (EqualsNoCase(charset, "UTF-8")) {
    decoded = Utf8ToActiveCodePage(bytes);
  } else if (EqualsNoCase(charset, "ISO-8859-1")) {
    decoded = Latin1ToActiveCodePage(bytes);
  } else {
    decoded = bytes;
  }
  return true;
}
