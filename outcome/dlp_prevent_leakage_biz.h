#pragma once
// The fingerprint check against the framework's dispatch database: a file
// may be sent only when the database knows the MD5 digests of its head,
// middle and tail.

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/framework_interfaces.h"
#include "platform/library.h"

class CDlpPreventLeakageBiz {
 public:
  CDlpPreventLeakageBiz() = default;
  CDlpPreventLeakageBiz(const CDlpPreventLeakageBiz&) = delete;
  CDlpPreventLeakageBiz& operator=(const CDlpPreventLeakageBiz&) = delete;
  ~CDlpPreventLeakageBiz() = default;

  // Locates, verifies and loads the engine library; once per module object.
  void Init();
  // 1 = the file may be sent, 2 = it may not. The name is used in log lines only.
  int32_t DoProcess(const std::string& name, const uint8_t* content, size_t size);
  // Unloads the engine; a second call does nothing.
  void Uninit();

 private:
  GetSendCountFn sendCount_ = nullptr;
  platform::LibraryHandle engine_ = nullptr;
};
