#include "extract/upload_extractor.h"

void UploadExtractor::ExtractFiles(CHttpParser*, FileArray&) {}
