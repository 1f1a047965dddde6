#pragma once
// The fingerprint check against the framework's dispatch database: a file
// may be sent only when the database knows the MD5 digests of its head,
// middle and tail.

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/framework_interfaces.h"
#include "platform/library.h"

// What DoProcess answers.
inline constexpr int32_t kFingerprintMaySend = 1;
inline constexpr int32_t kFingerprintMayNotSend = 2;

class CDlpPreventLeakageBiz {
 public:
  CDlpPreventLeakageBiz() = default;
  CDlpPreventLeakageBiz(const CDlpPreventLeakageBiz&) = delete;
  CDlpPreventLeakageBiz& operator=(const CDlpPreventLeakageBiz&) = delete;
  ~CDlpPreventLeakageBiz() = default;

  // Locates, verifies and loads the engine library; once per module object.
  void Init();
  // Whether the file may be sent; the name is used in log lines only.
  int32_t DoProcess(const std::string& name, const uint8_t* content, size_t size);
  // Unloads the engine; a second call does nothing.
  void Uninit();

 private:
  GetSendCountFn sendCount_ = nullptr;
  platform::LibraryHandle engine_ = nullptr;
};
