#pragma once
// Doubles for the services the upload outcome talks to, all recording into
// one control library that the tests link:
//   - "DispatchDB.dll", the dispatch engine, built into
//     <OUTCOME_ENGINE_ROOT>/dlp/x86 so that a path provider answering that
//     root makes the fingerprint check load it;
//   - "module.framework.external", the audit report service;
//   - "module.popwinmgr", the popup-window service.
// The two service modules lie beside the framework doubles and are made
// present with FrameworkDoubleLoad("module.framework.external") etc.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/framework_interfaces.h"

#define OUTCOME_DOUBLE_API __attribute__((visibility("default")))

namespace outcome_double {

// One GetSendCount call as the engine received it.
struct EngineCall {
  const void* reserved;
  uint32_t reservedLength;
  std::optional<std::string> digests[3];  // nullopt for a null pointer
  uint32_t lengths[3];
};

struct SubmittedLog {
  std::string logType;
  std::string document;
  int32_t reserved;
};

struct State {
  // Both service modules' factories leave the out pointer null.
  bool refuseServices = false;

  // Engine: the answer to the first, second and third query of a file.
  int32_t engineAnswers[3] = {5, 5, 5};
  std::vector<EngineCall> engineCalls;

  // Audit service: the code written into each submission result.
  int32_t submitCode = 0;
  std::vector<SubmittedLog> submissions;

  // Popup service: what ShowPopup returns, the calls in order ("BeginPopup",
  // "ShowPopup", "EndPopup", "SetActionReceiver") and the documents shown.
  int32_t showStatus = 0;
  std::vector<std::string> popupCalls;
  std::vector<std::string> shownDocuments;
  // The registered receiver, with the reference the service took.
  IActionReciver* receiver = nullptr;
};

OUTCOME_DOUBLE_API State& Doubles();

}  // namespace outcome_double
