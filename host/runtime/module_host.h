#pragma once
// Loads the substitute framework and the web-upload module the way the
// security client's host process does, and drives the module through its
// host interfaces: initialisation, policy delivery, capability mask and HTTP
// request events.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/host_interfaces.h"
#include "host/runtime/http_event.h"
#include "host/runtime/request_outcome.h"

namespace vorn_host {

// The framework libraries in the order they are loaded; the ones marked
// optional are loaded only when their file is present.
struct FrameworkLibrary {
  const char* fileName;
  bool optional;
};
inline constexpr FrameworkLibrary kFrameworkLibraries[] = {
    {"TelvarBase.dll", false},
    {"ZeriVuze.dll", false},
    {"module.base", false},
    {"module.zerivuze", true},
    {"module.framework.external", true},
    {"module.popwinmgr", true},
    {"datamonplugin.ext", false},
};

// What could not be loaded and why: "cannot load <what> at <path>: <reason>".
struct LoadFailure {
  std::string what;
  std::string path;
  std::string reason;

  std::string Describe() const { return "cannot load " + what + " at " + path + ": " + reason; }
};

// Loads every framework library of `directory` into the process for good,
// visible by soname to the module's lookups. False with `failure` set when a
// required one is missing or does not load.
bool LoadFramework(const std::string& directory, LoadFailure& failure);

class ModuleHost {
 public:
  ModuleHost() = default;
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;
  // Releases the module object.
  ~ModuleHost();

  // Loads the framework from `frameworkDirectory`, then the module library
  // at `modulePath`, and creates the module object with
  // CreateDlpModuleService, and registers the host's observers with the
  // service libraries that offer them. The framework root must be in use
  // (UseRoot) before this, since the framework's objects read their settings
  // from it.
  bool Load(const std::string& frameworkDirectory, const std::string& modulePath, LoadFailure& failure);

  bool Init();
  // Hands the policy text to the module, which re-reads its settings.
  bool DeliverPolicy(std::string_view policyText);
  uint64_t Capabilities();
  // The module's verdict on one outgoing request: 0 not inspected, 1
  // allowed, 2 forbidden.
  int32_t Judge(const std::string& remoteAddress, uint32_t remotePort, std::string_view request);
  // The same for an event built beforehand (the benchmarks time the module alone).
  int32_t Judge(const HttpEvent& event);
  // The verdict and what the services saw while the module decided: the
  // files with their rules, the audit records, the popups. Safe on several
  // threads at once; each call sees what happened on its own thread.
  // `client`: the client's address, for the audit record's context.
  RequestOutcome JudgeObserved(const std::string& remoteAddress, uint32_t remotePort, std::string_view request,
                               const std::string& client = "");
  // Whether the module registered its timer handler at creation.
  bool TimerHandlerRegistered() const { return registrar_.handler != nullptr; }

 private:
  // Keeps the handler the module registers; the host has no timers to fire.
  struct TimerRegistrar final : DLPSUBMODULE::ITimerRegistrar {
    int32_t Register(DLPSUBMODULE::ITimerOutHandler* timerHandler) override {
      handler = timerHandler;
      return 0;
    }
    DLPSUBMODULE::ITimerOutHandler* handler = nullptr;
  };

  TimerRegistrar registrar_;
  DLPSUBMODULE::IDlpModule* module_ = nullptr;
  DLPSUBMODULE::INetFilterHandler* netFilter_ = nullptr;
};

// Verdict names as the host reports them.
const char* VerdictName(int32_t verdict);

}  // namespace vorn_host
