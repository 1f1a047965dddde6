#pragma once
// Laying out a framework root: the directories the framework's settings name,
// framework.ini, a default policy and the logger configuration.

#include <string>
#include <vector>

namespace vorn_host {

struct LaidOutFile {
  std::string path;
  bool created;  // false: it was there already and was kept
};

// Creates what is missing under `root` and keeps what is there. The dispatch
// engine DispatchDB.dll, when built into `frameworkDirectory`, is copied into
// the base directory's dlp/x86 and signed (signing keys are made when
// missing). The local CA of TLS interception is made under tls/ when
// missing. False with `error` set when something cannot be created.
bool LayOutRoot(const std::string& root, const std::string& frameworkDirectory, std::vector<LaidOutFile>& files,
                std::string& error);

// The policy `init` writes: uploads controlled, files above 50 MiB
// forbidden, .txt and .pdf files allowed to files.example.test, reports and
// notifications on.
const char* DefaultPolicyText();

// A directory made for one run and removed with everything in it when the
// object goes; empty path when it cannot be made.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vorn_host
