#pragma once
// Raw traffic dump for offline diagnosis, switched on by a settings file.

#include <cstdint>
#include <string>

class TrafficDump {
 public:
  // Reads "Mode" once; called by the module's initialisation.
  void LoadSettings(const std::u16string& moduleName);
  // Writes the request bytes to a new dump file when the settings ask for it.
  void DumpData(const std::string& remoteAddress, bool outgoing, const uint8_t* data, uint32_t length);

 private:
  std::u16string moduleName_;
  std::u16string settingsPath_;
  int32_t mode_ = 0;
};
