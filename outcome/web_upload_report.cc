#include "outcome/web_upload_report.h"

void CWebUploadReport::Report() const {}
