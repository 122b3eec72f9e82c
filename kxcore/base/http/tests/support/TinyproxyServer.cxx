#include "TinyproxyServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "LoopbackPort.h"

namespace http_test {

namespace {

std::string findProgram(const char* name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

}  // namespace

TinyproxyServer::TinyproxyServer(TinyproxyOptions options) : options_(std::move(options)) {}

TinyproxyServer::~TinyproxyServer() {
  stop();
}

std::string TinyproxyServer::endpoint() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string TinyproxyServer::log() const {
  std::ifstream in(dir_ / "tinyproxy.log", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TinyproxyServer::start() {
  const std::string program = findProgram("tinyproxy");
  if (program.empty()) {
    why_ = "tinyproxy is not installed (scripts/install-deps.sh)";
    return false;
  }
  if (dir_.path().empty()) {
    why_ = "no temporary folder for tinyproxy";
    return false;
  }
  // Another process may take the port between our look and tinyproxy's bind.
  for (int attempt = 0; attempt < 3; attempt++) {
    const int port = zeltest::freeLoopbackPort();
    if (!port) {
      why_ = "no free loopback port for tinyproxy";
      return false;
    }
    if (startOnce(program, port)) return true;
  }
  return false;
}

bool TinyproxyServer::startOnce(const std::string& program, int port) {
  std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nPidFile \"" +
                     (dir_ / "tinyproxy.pid") + "\"\nLogFile \"" + (dir_ / "tinyproxy.log") +
                     "\"\nLogLevel Info\nMaxClients 10\nAllow 127.0.0.1\n";
  if (!options_.user.empty() && !options_.password.empty())
    conf += "BasicAuth " + options_.user + " " + options_.password + "\n";
  for (int p : connectPorts_)
    conf += "ConnectPort " + std::to_string(p) + "\n";
  {
    std::ofstream out(dir_ / "tinyproxy.conf", std::ios::trunc);
    out << conf;
  }
  const std::string confPath = dir_ / "tinyproxy.conf";
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<std::string> args = {program, "-d", "-c", confPath};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid_ < 0) {
    why_ = "fork failed for tinyproxy";
    return false;
  }
  for (int i = 0; i < 500; i++) {
    if (zeltest::acceptsOnLoopback(port)) {
      port_ = port;
      return true;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "tinyproxy exited at start: " + log();
      return false;
    }
    usleep(20000);
  }
  why_ = "tinyproxy did not accept within 10 s: " + log();
  stop();
  return false;
}

void TinyproxyServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace http_test
