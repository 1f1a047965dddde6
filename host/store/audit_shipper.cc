#include "host/store/audit_shipper.h"

#include <algorithm>
#include <iostream>

#include "host/common/sqlite_database.h"
#include "host/module_external/audit_store.h"

namespace vorn_host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMarkSchema[] =
    "CREATE TABLE IF NOT EXISTS audit_shipping (spool TEXT NOT NULL, shipped_upto INTEGER NOT NULL);"
    "INSERT INTO audit_shipping SELECT lower(hex(randomblob(16))), 0"
    " WHERE NOT EXISTS (SELECT 1 FROM audit_shipping);";
constexpr int kColumns = 11;

// "($1, $2, ...), ($12, ...)" for `rows` rows of the shared table's columns.
std::string InsertStatement(size_t rows) {
  std::string sql =
      "INSERT INTO vorn_audit (node, spool, spool_id, log_type, received_at, document, client, destination,"
      " file_size, rule, head_digest) VALUES ";
  for (size_t row = 0; row < rows; ++row) {
    const auto p = [row](int column) { return "$" + std::to_string(row * kColumns + column); };
    sql += (row == 0 ? "(" : ", (") + p(1) + ", " + p(2) + ", " + p(3) + "::bigint, " + p(4) + ", to_timestamp(" +
           p(5) + "::bigint), " + p(6) + ", " + p(7) + ", " + p(8) + ", " + p(9) + "::bigint, " + p(10) + ", " + p(11) +
           ")";
  }
  return sql + " ON CONFLICT DO NOTHING;";
}

}  // namespace

// The spool's name and the last record shipped, kept beside the records.
struct SpoolMark {
  SqliteDatabase database;
  std::string spool;
  int64_t shippedUpTo = 0;

  bool Open(const std::string& path, std::string& error) {
    database = OpenSqliteDatabase(path, kMarkSchema, error);
    if (database == nullptr) return false;
    SqliteStatement read = PrepareSqlite(database.get(), "SELECT spool, shipped_upto FROM audit_shipping;", error);
    if (read == nullptr || sqlite3_step(read.get()) != SQLITE_ROW) return false;
    spool = ColumnText(read.get(), 0);
    shippedUpTo = sqlite3_column_int64(read.get(), 1);
    return true;
  }
  bool Move(int64_t upTo, std::string& error) {
    SqliteStatement write = PrepareSqlite(database.get(), "UPDATE audit_shipping SET shipped_upto = ?1;", error);
    if (write == nullptr) return false;
    sqlite3_bind_int64(write.get(), 1, upTo);
    if (sqlite3_step(write.get()) != SQLITE_DONE) {
      error = sqlite3_errmsg(database.get());
      return false;
    }
    shippedUpTo = upTo;
    return true;
  }
};

AuditShipper::AuditShipper(std::string spoolPath, std::string dsn, std::string node)
    : spoolPath_(std::move(spoolPath)),
      dsn_(std::move(dsn)),
      node_(std::move(node)),
      thread_(&AuditShipper::Run, this) {}

AuditShipper::~AuditShipper() { Stop(); }

void AuditShipper::Stop() {
  if (stopping_.exchange(true)) return;
  wake_.Raise();
  thread_.join();
}

AuditShippingCounters AuditShipper::Counters() const {
  std::lock_guard guard(lock_);
  return counters_;
}

void AuditShipper::Failed(const std::string& error) {
  connection_.reset();
  bool repeated;
  {
    std::lock_guard guard(lock_);
    ++counters_.failures;
    repeated = !counters_.connected && lastError_ == error;
    counters_.connected = false;
    lastError_ = error;
  }
  if (!repeated)
    std::cerr << "vorn-host: audit records wait in " << spoolPath_ << ", not shipped to PostgreSQL: " << error
              << std::endl;
}

int AuditShipper::ShipBatch(AuditStore& spool, SpoolMark& mark, int wake) {
  std::vector<AuditRecord> records;
  std::string error;
  if (!spool.ListAfter(mark.shippedUpTo, kBatchRecords, records, error)) {
    Failed("cannot read the spool: " + error);
    return -1;
  }
  if (records.empty()) return 0;
  const auto deadline = Clock::now() + kPgDeadline;
  if (connection_ == nullptr) {
    connection_ = ConnectPostgresBy(dsn_, deadline, wake, error);
    if (connection_ == nullptr) {
      Failed(error);
      return -1;
    }
  }
  std::vector<std::string> values;
  values.reserve(records.size() * kColumns);
  for (const AuditRecord& record : records) {
    const AuditContext& context = record.context;
    for (std::string value : {node_, mark.spool, std::to_string(record.id), record.logType,
                              std::to_string(record.receivedAt), record.document, context.client, context.destination,
                              std::to_string(context.fileSize), context.rule, context.headDigest})
      values.push_back(std::move(value));
  }
  const PgResult inserted =
      ExecPostgresBy(connection_.get(), InsertStatement(records.size()), values, deadline, wake, error);
  if (inserted == nullptr) {
    Failed(error);
    return -1;
  }
  const uint64_t taken = std::stoull(PQcmdTuples(inserted.get()));
  // A crash before the mark moves ships the batch again: the insert then
  // skips every row of it.
  if (!mark.Move(records.back().id, error)) {
    Failed("cannot keep the mark in the spool: " + error);
    return -1;
  }
  bool reconnected;
  {
    std::lock_guard guard(lock_);
    reconnected = !counters_.connected && counters_.failures > 0;
    counters_.connected = true;
    counters_.shipped += taken;
    counters_.duplicates += records.size() - taken;
    counters_.shippedUpTo = mark.shippedUpTo;
  }
  if (reconnected) std::cerr << "vorn-host: audit records shipped to PostgreSQL again" << std::endl;
  return 1;
}

void AuditShipper::Run() {
  AuditStore spool;
  SpoolMark mark;
  std::chrono::milliseconds pause = kPollEvery;
  while (!stopping_) {
    std::string error;
    if (!spool.IsOpen() && !(spool.Open(spoolPath_, error) && mark.Open(spoolPath_, error))) {
      spool.Close();
      Failed("cannot open the spool: " + error);
    } else {
      {
        std::lock_guard guard(lock_);
        counters_.shippedUpTo = mark.shippedUpTo;
      }
      int shipped;
      while ((shipped = ShipBatch(spool, mark, wake_.Descriptor())) == 1) {
      }
      if (shipped == 0) pause = kPollEvery;
    }
    wake_.Sleep(pause);
    pause = std::min(pause * 2, kMaxRetryPause);
  }
  // Stopping: what the writer stored last, while the database answers
  // (no longer given up at the raised signal, only at each deadline).
  if (spool.IsOpen())
    while (ShipBatch(spool, mark, -1) == 1) {
    }
}

}  // namespace vorn_host
