#pragma once
// A PostgreSQL server of the test's own: a fresh cluster made by initdb in a
// temporary directory, started by pg_ctl on a free loopback port (and a
// socket in that directory), run as an unprivileged user (nobody, when the
// test runs as root), stopped and removed at the end. Roles as a DBA would
// make them (host/README.md): the database `vorn` owned by `vorn_admin`,
// and `vorn_node`, which the test grants what a serving node needs.

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace host_test {

class PostgresServer {
 public:
  static constexpr char kBinDirectory[] = "/usr/lib/postgresql/15/bin";
  static constexpr char kSkipReason[] = "PostgreSQL 15 server not installed (Debian package postgresql-15)";

  static bool Available() { return std::filesystem::exists(std::string(kBinDirectory) + "/pg_ctl"); }

  PostgresServer() : port_(FreePort()) {
    const std::string data = directory_ / "data";
    if (geteuid() == 0) {
      const passwd* user = getpwnam("nobody");
      if (user == nullptr || chown(directory_.Path().c_str(), user->pw_uid, user->pw_gid) != 0) return;
      asUser_ = "runuser -u nobody -- ";
    }
    if (!Run(Tool("initdb") + " -D " + data + " -U dba -A trust -E UTF8 --locale=C --no-sync >" +
             (directory_ / "initdb.log") + " 2>&1"))
      return;
    started_ = Start();
  }

  ~PostgresServer() {
    if (started_) Run(Tool("pg_ctl") + " -D " + (directory_ / "data") + " -m immediate -w stop >/dev/null 2>&1");
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool Started() const { return started_; }
  std::string Log() const { return ReadFile(directory_ / "server.log") + ReadFile(directory_ / "initdb.log"); }
  std::string Dsn(const std::string& user, const std::string& database = "vorn") const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + database + " user=" + user;
  }

  // Stops the server at once (the clients' connections break), or starts it again.
  bool Stop() { return Run(Tool("pg_ctl") + " -D " + (directory_ / "data") + " -m fast -w stop >/dev/null 2>&1"); }
  bool Start() {
    const bool first = !std::filesystem::exists(directory_ / "data/postmaster.opts");
    if (!Run(Tool("pg_ctl") + " -D " + (directory_ / "data") + " -l " + (directory_ / "server.log") + " -w -o \"-p " +
             std::to_string(port_) + " -k " + directory_.Path() +
             " -c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null 2>&1"))
      return false;
    return !first || Psql("dba", "postgres",
                          "CREATE ROLE vorn_admin LOGIN; CREATE ROLE vorn_node LOGIN;"
                          "CREATE DATABASE vorn OWNER vorn_admin;");
  }

  // Stops (SIGSTOP) or resumes the server's processes: to its clients,
  // stopped, it is a network that went silent, every connection open and
  // nothing answered.
  bool Freeze(bool frozen) {
    std::ifstream pidFile(directory_ / "data/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0) return false;
    std::vector<pid_t> processes{postmaster};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      char state = 0;
      pid_t parent = 0;
      if (rest >> state >> parent && parent == postmaster) processes.push_back(std::stoi(entry.path().filename()));
    }
    for (const pid_t process : processes) kill(process, frozen ? SIGSTOP : SIGCONT);
    return true;
  }

  // Makes `user` a role that must log in with `password` (SCRAM) from
  // loopback; every other role keeps trust.
  bool RequirePassword(const std::string& user, const std::string& password) {
    const std::string hba = directory_ / "data/pg_hba.conf";
    WriteFile(hba, "host all " + user + " 127.0.0.1/32 scram-sha-256\n" + ReadFile(hba));
    return Psql("dba", "postgres", "CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "';") &&
           Run(Tool("pg_ctl") + " -D " + (directory_ / "data") + " reload >/dev/null 2>&1");
  }

  // Runs SQL as `user` with psql; false when it fails.
  bool Psql(const std::string& user, const std::string& database, const std::string& sql) const {
    WriteFile(directory_ / "statement.sql", sql);
    return Run(Tool("psql") + " -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(port_) + " -U " + user +
               " -d " + database + " -f " + (directory_ / "statement.sql") + " >/dev/null 2>&1");
  }

 private:
  static int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    close(probe);
    return port;
  }

  std::string Tool(const std::string& name) const { return asUser_ + kBinDirectory + "/" + name; }
  static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

  TempDir directory_;
  const int port_;
  std::string asUser_;
  bool started_ = false;
};

}  // namespace host_test
