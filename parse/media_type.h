#pragma once
// Header values of the shape "token *( OWS ';' OWS name OWS '=' OWS value )",
// as RFC 9110 and RFC 2045 write Content-Type and RFC 6266 / RFC 7578 write
// Content-Disposition: a media type or disposition type, then parameters in
// any order whose names ignore letter case and whose values are tokens or
// quoted strings with quoted-pairs. Every reader of such a value goes through
// this one parser, so that all of them see the same parameters a server sees.
//
// Work is one pass over the value and memory is bounded by its length,
// however many parameters it holds.

#include <string>
#include <string_view>
#include <vector>

struct HeaderParameter {
  std::string_view name;     // as written, OWS trimmed
  std::string value;         // quotes removed and quoted-pairs resolved
  std::string_view written;  // the value as written (quotes included), OWS trimmed
};

struct ParameterizedValue {
  // The media type ("type/subtype") or disposition type as written, OWS
  // trimmed; compare it with TypeIs.
  std::string_view type;
  // In the order written; a name may occur more than once.
  std::vector<HeaderParameter> parameters;
  // Something could not be read as the syntax says: an unterminated quoted
  // string, a parameter without '=' or with an empty name, text after a
  // closing quote. Readers that must not guess treat such a value as doubtful.
  bool malformed = false;

  // Letter case ignored.
  bool TypeIs(std::string_view expected) const;
  // "multipart/form-data" has the top-level type "multipart".
  bool TopLevelTypeIs(std::string_view expected) const;
  // The first parameter of this name, letter case ignored; null when none.
  const HeaderParameter* Find(std::string_view name) const;
};

// Views in the result point into `value`, which must outlive it.
ParameterizedValue ParseParameterizedValue(std::string_view value);

// An RFC 8187 (RFC 5987) extended value, charset'language'percent-encoded,
// as bytes in the ANSI code page: UTF-8 and ISO-8859-1 are converted, other
// charsets keep the decoded bytes. False for a value not of this shape.
bool DecodeExtendedValue(std::string_view value, std::string& decoded);
