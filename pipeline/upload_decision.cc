#include "pipeline/upload_decision.h"

#include "pipeline/web_upload_biz.h"

int32_t DecideUpload(CWebUploadBiz& biz, const NetFilterEvent*, const WebUploadPolicy&, const FileArray& files) {
  for (const UploadedFile& file : files)
    if (biz.FingerprintCheck().DoProcess(file.name, file.content.data(), file.content.size()) != 1) return 2;
  return 1;
}
