#pragma once

// Shared by the TLS tests: the certificates made by tests/data/make-pki.sh
// (once per build tree, under a lock, since ctest runs the tests in
// parallel), an openssl s_server on a free loopback port, running the
// loop, capturing a log source and setting a parameter for one test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "io/IoConnected.h"
#include "io/IpInfo.h"
#include "io/TcpAddrConnector.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslConnector.h"
#include "ssl/SslIo.h"
#include "ssl/SslVerifier.h"

namespace ssl_test {

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// The directory a test-data script makes (once per script contents, under a
// lock: test programs run in parallel), named prefix-<hash of the script>.
inline std::string scriptMadeDir(const char* script, const char* prefix) {
  const std::string path = std::string(ZEL_TEST_DATA_DIR "/") + script;
  // A changed script makes a new directory.
  const std::string d = std::string(ZEL_SSL_TEST_SCRATCH) + "/" + prefix + "-" +
                        std::to_string(std::hash<std::string>()(readFile(path)));
  const std::string lock = std::string(ZEL_SSL_TEST_SCRATCH) + "/" + prefix + ".lock";
  int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) flock(fd, LOCK_EX);
  if (access((d + "/done").c_str(), F_OK) != 0) {
    std::string cmd = "rm -rf '" + d + "' && bash '" + path + "' '" + d + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  if (fd >= 0) close(fd);
  return d;
}

// The certificate directory, made on first use.
inline const std::string& pkiDir() {
  static const std::string dir = scriptMadeDir("make-pki.sh", "pki");
  return dir;
}

inline std::string pkiPath(const std::string& name) {
  return pkiDir() + "/" + name;
}

inline ssl::SslCertPtr cert(const std::string& name) {
  return ssl::SslCertificate::fromPem(readFile(pkiPath(name + ".crt")).c_str());
}

// The test root and intermediate as a custom trusted set.
inline ssl::SslCertLookupCustom* testLookup(bool withIntermediate = true) {
  auto* lookup = new ssl::SslCertLookupCustom;
  lookup->addCertificate(cert("root"));
  if (withIntermediate) lookup->addCertificate(cert("inter"));
  return lookup;
}

inline int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  io::IpInfo any("127.0.0.1", 0);
  bind(fd, any.sockAddr(), any.length());
  int port = io::IpInfo(fd, true).getPort();
  close(fd);
  return port;
}

// openssl s_server on 127.0.0.1, started in the certificate directory;
// ready once it printed "ACCEPT". Killed with the object.
class SServer {
 public:
  explicit SServer(const std::vector<std::string>& args) {
    for (int attempt = 0; attempt < 5 && pid_ < 0; attempt++)
      start(args);
  }
  ~SServer() { kill9(); }
  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }
  void kill9() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  void start(const std::vector<std::string>& args) {
    port_ = freePort();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      int devNull = open("/dev/null", O_RDONLY);
      if (devNull >= 0) dup2(devNull, 0);
      if (chdir(pkiDir().c_str()) != 0) _exit(126);
      std::vector<std::string> all = {"openssl", "s_server", "-accept",
                                      "127.0.0.1:" + std::to_string(port_)};
      all.insert(all.end(), args.begin(), args.end());
      // Without a mode s_server serves its standard input, which is empty.
      if (std::find(args.begin(), args.end(), "-www") == args.end()) all.push_back("-rev");
      std::vector<char*> argv;
      for (auto& a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("openssl", argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    pid_ = pid;
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find("ACCEPT") == std::string::npos) {
      pollfd p = {out_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 200) < 0) break;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buf[512];
      ssize_t n = read(out_, buf, sizeof(buf));
      if (n <= 0) break;
      seen.append(buf, size_t(n));
    }
    if (seen.find("ACCEPT") == std::string::npos) {
      ADD_FAILURE() << "s_server did not start: " << seen;
      kill9();
    }
  }

  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
};

inline bool runUntil(io::FdSelectManager& mgr, const std::function<bool()>& done,
                     int limitMs = 10000) {
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    mgr.processEvents(20);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
      ADD_FAILURE() << "condition not reached within " << limitMs << " ms";
      return false;
    }
  }
  return true;
}

// What a connector reports.
struct Outcome : io::IoConnected {
  ssl::SslIo* io = nullptr;  // owned by the test once connected
  std::string error;
  bool done = false;
  void connected(io::IoConnector*, io::IoPtr c) override {
    io = static_cast<ssl::SslIo*>(c.release());
    done = true;
  }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override {
    error = e.message();
    done = true;
  }
};

// A TLS connection to 127.0.0.1:port. connectName: the name the TCP
// connection shows as its host (null: the numeric address); sni: the host
// given to the connector.
inline void connectTls(io::FdSelectManager& mgr, int port, const char* connectName, const char* sni,
                       ssl::MbedTlsTrustManager& trust, Outcome& out,
                       ssl::SslVerifier* verifier = &ssl::SslPublicHttpsVerifier::instance()) {
  auto* tcp = new io::TcpAddrConnector(io::IpInfo("127.0.0.1", port), connectName);
  ssl::SslConnector connector(tcp, verifier, &trust, sni);
  connector.start(&out);
  runUntil(mgr, [&] { return out.done; });
}

// What the named log source writes while this lives; has() takes the start
// of a text.
class LogCapture : public plattest::LogCapture {
 public:
  explicit LogCapture(const char* source, int level = 110)
      : plattest::LogCapture({source}, level) {}
  bool has(const std::string& start) const { return hasTextStarting(start); }
};

// A parameter set at preference priority for the length of a test.
class ScopedParam {
 public:
  ScopedParam(const char* name, const char* value) : name_(name) {
    EXPECT_TRUE(plat::Configuration::global()->setParam(name, value, 10)) << name;
  }
  ~ScopedParam() {
    if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name_))
      p->unset(10, false);
  }

 private:
  const char* name_;
};

}  // namespace ssl_test
