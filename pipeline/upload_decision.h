#pragma once
// The per-request upload decision: for each file, in order, the large-file
// rule, then the white list with its per-destination file types, then the
// fingerprint check. The first forbidden file ends the decision. A webmail
// upload's first bytes are judged as the file they begin: the large-file
// rule by its announced size, the fingerprint check's queries over them. A
// partial file (a body decoded only in part) is forbidden after the
// large-file rule had its say.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/uploaded_file.h"
#include "policy/web_upload_policy.h"

struct NetFilterEvent;
class CWebUploadBiz;

// 1 when every file may be sent, 2 when one may not; then `forbiddenFile`,
// when given, receives that file's index.
// A file whose true type the type rule needs is classified then (libmagic
// costs more than the rest of a small upload's decision) and keeps it.
int32_t DecideUpload(CWebUploadBiz& biz, const NetFilterEvent* event, const WebUploadPolicy& policy, FileArray& files,
                     size_t* forbiddenFile = nullptr);

// The verdict of a webmail chunk that hands nothing over, as its upload's
// standing gives it (allowed after an allowed head, forbidden in a refused or
// abandoned upload), logged with the decision's lines.
int32_t DecideCollectionChunk(int32_t standingVerdict);

// The file types that the white-list entries matching this request allow; an
// empty element allows every type.
// `host` and `url` are the request's, as the parser collected them; a host
// pattern is compared with the host without its port (and an IPv6 literal
// without its brackets), the port being the entry's port rule.
std::vector<std::string> MatchWhiteList(const std::string& remoteAddress, uint32_t remotePort, const std::string& host,
                                        const std::string& url, const std::vector<WhiteListEntry>& whiteList);

// Whether the file name's extension is one of the allowed types.
bool IsExtensionAllowed(const std::string& fileName, const std::vector<std::string>& matchExtList);
// The type rule: whether every name a server could store the file under (its
// name and its other names, each also up to a NUL) has an allowed type.
bool AreAllNamesAllowed(const UploadedFile& file, const std::vector<std::string>& matchExtList);
// The true type rule: whether what the bytes are is an allowed type. Text
// is stored as text, whatever its name: its names decide. Any other type is
// allowed by one of its usual extensions, or by its subtype read as one
// ("application/zip": zip; "application/x-7z-compressed": 7z-compressed).
// Bytes not classified (the rule's settings off) are not held against the file.
bool IsTrueTypeAllowed(const TrueType& type, const std::vector<std::string>& matchExtList);
