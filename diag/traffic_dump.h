#pragma once
// Raw traffic dump for offline diagnosis, switched on by the presence of the
// settings file <base directory>\vorn\<module name>.ini. Each dumped request
// becomes one file http_<process id>_<sequence>.data in the folder
// <common application data>\TELVAR Norvale\LOG\<module name>, which the dump
// never creates.

#include <cstdint>
#include <string>

class TrafficDump {
 public:
  // Reads "Mode" once; called by the module's initialisation.
  void LoadSettings(const std::u16string& moduleName);
  // Writes the request bytes to a new dump file when the settings ask for it.
  // "RemoteAddress" and "OutMode" are read again at every call.
  void DumpData(const std::string& remoteAddress, bool outgoing, const uint8_t* data, uint32_t length);

 private:
  bool RemoteAddressSelected(const std::string& remoteAddress) const;
  bool DirectionSelected(bool outgoing) const;
  std::u16string NextDumpFilePath() const;

  uint32_t mode_ = 0;
  std::u16string settingsPath_;
  std::u16string moduleName_;
};
