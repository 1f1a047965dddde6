// vorn-host approve FILE...: records files in the dispatch database as sent,
// so that the module's fingerprint check lets them go; approve --list shows
// what the database holds, approve --remove revokes.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include "host/dispatch_db/dispatch_store.h"
#include "host/store/store_backends.h"
#include "host/store/store_settings.h"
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

int PrintRecords(const ApprovalStore& store, const std::string& where) {
  std::vector<FingerprintRecord> records;
  std::string error;
  if (!store.List(records, error)) return Fail("cannot list " + where + ": " + error);
  std::cout << where << ": " << Counted(records.size(), "fingerprint", "fingerprints") << "\n";
  if (records.empty()) return kExitOk;
  TextTable table(std::cout, {{"sends", 5, true}, {"size", 10, true}, {"recorded", 19}, {"head digest", 32}, {"file"}});
  table.PrintHeader();
  for (const FingerprintRecord& record : records)
    table.PrintRow({std::to_string(record.sendCount), std::to_string(record.size), LocalTimeText(record.recordedAt),
                    record.head, record.path});
  return kExitOk;
}

// The root's own database is only read: listing never creates it.
int ListRecords(const std::string& root) {
  StoreSettings settings;
  std::string error, where;
  if (!LoadStoreSettings(root, settings, error)) return Fail(error);
  if (settings.backend == StoreBackend::kPostgresql) {
    const std::unique_ptr<ApprovalStore> store = OpenApprovalStore(root, where, error);
    return store != nullptr ? PrintRecords(*store, where) : Fail(error);
  }
  const std::string databasePath = DispatchDatabasePath(LoadFrameworkSettings(root));
  DispatchStore store;
  bool missing = false;
  if (store.OpenReadOnly(databasePath, missing, error)) return PrintRecords(store, "dispatch database " + databasePath);
  if (!missing) return Fail("cannot open the dispatch database " + error);
  std::cout << "dispatch database " << databasePath << ": 0 fingerprints (none approved yet)\n";
  return kExitOk;
}

// The files named, a directory replaced by the regular files below it (in
// name order) when `recursive`; anything that cannot be walked is a failure
// line of its own.
std::vector<std::string> FilesToApprove(const std::vector<std::string>& named, bool recursive,
                                        std::vector<std::string>& failures) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& path : named) {
    std::error_code failure;
    if (!fs::is_directory(path, failure)) {
      files.push_back(path);
      continue;
    }
    if (!recursive) {
      failures.push_back("cannot approve " + path + ": it is a directory (approve --recursive walks it)");
      continue;
    }
    std::vector<std::string> found;
    for (fs::recursive_directory_iterator walk(path, fs::directory_options::skip_permission_denied, failure), end;
         !failure && walk != end; walk.increment(failure))
      if (walk->is_regular_file(failure)) found.push_back(walk->path().string());
    if (failure) failures.push_back("cannot walk " + path + ": " + failure.message());
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

int ApproveFiles(ApprovalStore& store, const std::string& where, const std::vector<std::string>& named,
                 bool recursive) {
  std::vector<std::string> failures;
  const std::vector<std::string> files = FilesToApprove(named, recursive, failures);
  for (const std::string& failure : failures) Fail(failure);
  // A name that gave no file (missing, a directory without --recursive)
  // counts among the files asked for.
  const size_t asked = files.size() + failures.size();
  ApprovalProgress progress(files.size());
  size_t recordedAnew = 0, countedAgain = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    FingerprintRecord recorded;
    std::string error;
    if (!store.RecordFile(files[i], recorded, error)) {
      progress.BeforeFailure();
      failures.push_back(files[i]);
      Fail("cannot approve " + files[i] + ": " + error);
    } else if (recorded.sendCount == 1) {
      ++recordedAnew;
    } else {
      ++countedAgain;
    }
    progress.Done(i + 1);
  }
  std::cout << "approved " << recordedAnew + countedAgain << " of " << Counted(asked, "file", "files") << " into "
            << where << ": " << recordedAnew << " new, " << countedAgain << " approved before\n";
  return failures.empty() ? kExitOk : kExitFailure;
}

// --remove FILE... and --remove-digest HEX: the fingerprints go, so that
// uploads of those files meet the fingerprint check's refusal again.
int RevokeApprovals(ApprovalStore& store, const std::string& where, const std::vector<std::string>& files,
                    const std::string& head) {
  size_t revoked = 0, failed = 0;
  const auto revoke = [&](const std::string& what, bool removed, int count, const std::string& error) {
    if (!removed) {
      ++failed;
      Fail("cannot revoke " + what + ": " + error);
    } else if (count == 0) {
      ++failed;
      Fail(what + " was not approved");
    } else {
      revoked += static_cast<size_t>(count);
    }
  };
  for (const std::string& file : files) {
    int count = 0;
    std::string error;
    const bool removed = store.RemoveFile(file, count, error);
    revoke(file, removed, count, error);
  }
  if (!head.empty()) {
    int count = 0;
    std::string error;
    const bool removed = store.RemoveHead(head, count, error);
    revoke("head digest " + head, removed, count, error);
  }
  std::cout << "revoked " << Counted(revoked, "fingerprint", "fingerprints") << " from " << where << "\n";
  return failed == 0 ? kExitOk : kExitFailure;
}

bool IsHeadDigest(const std::string& text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr OptionSpec kOptions[] = {
    {"list", "", "print what the dispatch database holds instead"},
    {"recursive", "", "approve the regular files below each directory named"},
    {"remove", "", "revoke the files named instead: their fingerprints leave the database"},
    {"remove-digest", "HEX", "revoke every fingerprint with this head digest (as --list shows it)"},
    kRootOption};

}  // namespace

extern const OptionList kApproveOptions{kOptions};

int RunApproveCommand(const CommandCall& call) {
  const bool list = call.arguments.Has("list");
  const bool remove = call.arguments.Has("remove");
  const std::string head = call.arguments.Option("remove-digest");
  const std::vector<std::string>& files = call.arguments.Positional();
  if (list && (!files.empty() || remove || call.arguments.Has("remove-digest")))
    return call.UsageError("approve --list takes no files and no --remove");
  if (call.arguments.Has("remove-digest") && !IsHeadDigest(head))
    return call.UsageError("--remove-digest needs 32 lower-case hexadecimal digits");
  if (!list && files.empty() && head.empty()) return call.UsageError("approve needs at least one file");
  if (!remove && !head.empty() && !files.empty()) return call.UsageError("files to revoke go with --remove");

  std::string root;
  if (!ExistingRoot(call.arguments, root)) return kExitFailure;
  if (!SettingsAccepted(root)) return kExitUsage;
  if (list) return ListRecords(root);
  std::string where, error;
  const std::unique_ptr<ApprovalStore> store = OpenApprovalStore(root, where, error);
  if (store == nullptr) return Fail(error);
  if (remove || !head.empty()) return RevokeApprovals(*store, where, files, head);
  return ApproveFiles(*store, where, files, call.arguments.Has("recursive"));
}

}  // namespace vorn_host
