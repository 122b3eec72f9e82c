#pragma once

// A real cupsd for tests, never the system's: its configuration, ServerBin,
// spool, cache, state and logs in a temporary folder, listening only on a
// unix socket there; stopped and removed at the end. Needs root (cupsd runs
// back-ends of mode 0700 as root, filters as "lp").
//
//   std::string why;
//   auto cupsd = printtest::TestCupsd::start(why);
//   if (!cupsd) ZEL_SKIP_MISSING() << why;
//   cupsd->useFromThisProcess();  // libcups of this process talks to it
//   cupsd->installBackend("zel", script, 0700);
//   cupsd->run("lpstat -v", &out);
//
// ServerBin's filter, daemon, driver and notifier folders are the system's;
// its backend folder is the test's own and starts empty.

#include <sys/types.h>

#include <memory>
#include <string>

namespace printtest {

class TestCupsd {
 public:
  struct Options {
    // Listen also at libcups's default socket, /run/cups/cups.sock, for a
    // process that clears its environment (the root coprocess). Servers
    // with this option take turns across processes (a lock in /run); none
    // starts while another process listens there (the system's cupsd).
    bool defaultSocket = false;
  };

  // Null with why set when cupsd is missing, the test is not root or cupsd
  // does not answer.
  static std::unique_ptr<TestCupsd> start(std::string& why);
  static std::unique_ptr<TestCupsd> start(const Options& options, std::string& why);
  ~TestCupsd();
  TestCupsd(const TestCupsd&) = delete;
  TestCupsd& operator=(const TestCupsd&) = delete;

  const std::string& dir() const { return dir_; }
  // The value of CUPS_SERVER that reaches this server; the same path for
  // every server of a process (libcups keeps the first it was given).
  const std::string& socketPath() const { return socket_; }
  const std::string& serverBin() const { return serverBin_; }
  std::string backendDir() const { return serverBin_ + "/backend"; }
  // The folder cupsd keeps the queues' PPDs in ("<queue>.ppd").
  std::string ppdDir() const { return dir_ + "/conf/ppd"; }
  pid_t pid() const { return pid_; }

  // Writes ServerBin/backend/<name> with the content, mode and owner (a
  // program cupsd runs for device URIs of scheme <name>); raises
  // std::runtime_error when it cannot.
  void installBackend(const std::string& name, const std::string& content, mode_t mode,
                      uid_t uid = 0, gid_t gid = 0) const;

  // Sets CUPS_SERVER for this process, so that libcups (and the tools run
  // from here) talk to this server, and tells the calling thread's libcups
  // (which keeps what it first read).
  void useFromThisProcess() const;

  // Runs a shell command (lp, lpstat, lpadmin, cupstestppd ...) with
  // CUPS_SERVER naming this server; its exit status, -1 when it did not end
  // normally. Output and errors go to output.
  int run(const std::string& command, std::string* output = nullptr) const;

  std::string errorLog() const;

 private:
  TestCupsd() = default;
  bool launch(const Options& options, std::string& why);

  std::string dir_;
  std::string socket_;
  std::string serverBin_;
  pid_t pid_ = -1;
  int defaultLock_ = -1;  // held while listening at the default socket
};

}  // namespace printtest
