// vorn-host approve FILE...: records files in the dispatch database as sent,
// so that the module's fingerprint check lets them go; approve --list shows
// what the database holds.

#include <unistd.h>

#include <iostream>
#include <vector>

#include "host/dispatch_db/dispatch_store.h"
#include "host/vorn_host/commands.h"
#include "host/vorn_host/host_session.h"
#include "host/vorn_host/text_table.h"

namespace vorn_host {
namespace {

// Without a terminal, one progress line per this many files.
constexpr size_t kProgressLineEvery = 100;

// "approved 120/500" on standard error: redrawn in place after every file
// on a terminal, else a line every kProgressLineEvery files and after the
// last, for sets larger than that.
class ApprovalProgress {
 public:
  explicit ApprovalProgress(size_t total) : total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

  void Done(size_t done) {
    if (terminal_ && total_ > 1) {
      std::cerr << "\rapproved " << done << "/" << total_ << std::flush;
      lineOpen_ = done < total_;
      if (!lineOpen_) std::cerr << "\n";
    } else if (!terminal_ && total_ > kProgressLineEvery && (done % kProgressLineEvery == 0 || done == total_)) {
      std::cerr << "approved " << done << "/" << total_ << "\n";
    }
  }

  // A failure line must not land behind a progress line still being redrawn.
  void BeforeFailure() {
    if (lineOpen_) std::cerr << "\n";
    lineOpen_ = false;
  }

 private:
  const size_t total_;
  const bool terminal_;
  bool lineOpen_ = false;
};

int ListRecords(const DispatchStore& store, const std::string& databasePath) {
  std::vector<FingerprintRecord> records;
  std::string error;
  if (!store.List(records, error)) return Fail("cannot list " + databasePath + ": " + error);
  std::cout << "dispatch database " << databasePath << ": " << records.size() << " fingerprints\n";
  if (records.empty()) return kExitOk;
  TextTable table(std::cout, {{"sends", 5, true}, {"size", 10, true}, {"recorded", 19}, {"head digest", 32}, {"file"}});
  table.PrintHeader();
  for (const FingerprintRecord& record : records)
    table.PrintRow({std::to_string(record.sendCount), std::to_string(record.size), LocalTimeText(record.recordedAt),
                    record.head, record.path});
  return kExitOk;
}

int ApproveFiles(DispatchStore& store, const std::string& databasePath, const std::vector<std::string>& files) {
  ApprovalProgress progress(files.size());
  size_t recordedAnew = 0, countedAgain = 0, failed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    FingerprintRecord recorded;
    std::string error;
    if (!store.RecordFile(files[i], recorded, error)) {
      progress.BeforeFailure();
      Fail("cannot approve " + files[i] + ": " + error);
      ++failed;
    } else if (recorded.sendCount == 1) {
      ++recordedAnew;
    } else {
      ++countedAgain;
    }
    progress.Done(i + 1);
  }
  std::cout << "approved " << recordedAnew + countedAgain << " of " << files.size() << " files into " << databasePath
            << ": " << recordedAnew << " new, " << countedAgain << " approved before\n";
  return failed == 0 ? kExitOk : kExitFailure;
}

constexpr OptionSpec kOptions[] = {{"list", "", "print what the dispatch database holds instead"}, kRootOption};
}  // namespace

extern const OptionList kApproveOptions{kOptions};

int RunApproveCommand(const CommandCall& call) {
  std::string error;
  const bool list = call.arguments.Has("list");
  const std::vector<std::string>& files = call.arguments.Positional();
  if (list && !files.empty()) return call.UsageError("approve --list takes no files");
  if (!list && files.empty()) return call.UsageError("approve needs at least one file");

  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  const std::string databasePath = DispatchDatabasePath(LoadFrameworkSettings(root));
  DispatchStore store;
  if (!store.Open(databasePath, error)) return Fail("cannot open the dispatch database " + error);
  return list ? ListRecords(store, databasePath) : ApproveFiles(store, databasePath, files);
}

}  // namespace vorn_host
