#pragma once
// The per-request upload decision: large-file rule, white list, fingerprint check.

#include <cstdint>

#include "extract/uploaded_file.h"
#include "policy/web_upload_policy.h"

struct NetFilterEvent;
class CWebUploadBiz;

// 1 when every file may be sent, 2 when one may not.
int32_t DecideUpload(CWebUploadBiz& biz, const NetFilterEvent* event, const WebUploadPolicy& policy,
                     const FileArray& files);
