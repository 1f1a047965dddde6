#pragma once
// Which request bodies are raw file uploads: bodies that a server stores or
// reads as a file although they are neither a multipart form nor a webmail
// protocol's chunk.
//
// The body of any request labelled application/octet-stream (any parameters,
// any letter case) is one. A PUT, POST or PATCH with a non-empty body is one
// when it has no Content-Type (what `curl -T` sends), when its media type
// matches a pattern of the RawUploadTypes setting, when it is labelled
// application/x-www-form-urlencoded but is no form (what `curl
// --data-binary @file`, `wget --post-file` and Python's urllib send), or
// when it is a PUT (which stores its body at the path) of any type but
// JSON, XML and a well-formed form. JSON, XML, well-formed forms and, but
// for PUT, script types are never raw uploads; neither are multipart bodies.
// A resumable upload's pieces are collected before this is asked (see
// resumable_upload.h); a piece that is not, of application/offset+octet-stream
// or any raw type, is judged here as a raw upload of its own.

#include <string>
#include <string_view>
#include <vector>

class CHttpParser;

// The Content-Type the parser reads: of several spellings of the name, the
// last in byte order. Null without one.
const std::string* RequestContentType(const CHttpParser& parser);

// The media type of a Content-Type value (ParseParameterizedValue's type), in lower case.
std::string MediaTypeOf(std::string_view contentType);

// JSON and XML media types (lower case): application/json, text/json and
// any +json; application/xml, text/xml and any +xml.
bool IsJsonMediaType(std::string_view mediaType);
bool IsXmlMediaType(std::string_view mediaType);

// Patterns are in lower case; a pattern ending in '*' matches any media type
// that starts with the text before it.
bool MatchesMediaTypePattern(std::string_view mediaType, const std::vector<std::string>& patterns);

// True when every byte is one a URL query may hold as written (letters,
// digits, "-._~!$&'()*+,;=:@/?%") and at least one '&'-separated field
// is a name=value pair with a non-empty name.
bool IsWellFormedForm(std::string_view body);

// Whether the parsed request's body (as GetBody gives it) is a raw upload.
bool IsRawUpload(const CHttpParser& parser, const std::vector<std::string>& rawUploadTypes);
