/*
 * Runs one turnserver child process for tests. start() picks a loopback port, and startOnce()
 * writes the configuration, forks the server and sends it STUN Binding requests until one is
 * answered, the child ends or time runs out. A failed try is cleaned up by stop() and repeated
 * with a newly picked port, while why_ keeps the reason. pid_ is above zero just while there is a
 * child to reap, and port_ is set once the server has answered.
 */
#include "CoturnServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "crypto/Md5.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"

namespace hostedtest {

namespace {

constexpr const char* kProgram = "/usr/bin/turnserver";

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  return a;
}

// A port of 127.0.0.1 free for both UDP and TCP a moment ago (coturn takes
// both); 0 when none was found.
int freePort() {
  for (int attempt = 0; attempt < 20; attempt++) {
    // The kernel picks the UDP port, and that socket stays open while TCP tries the same number,
    // so one port is shown to be free for both. If the UDP step failed, port is 0 and this attempt
    // fails too.
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (udp >= 0 && bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in t = loopback(port);
    const bool tcpFree =
        port && tcp >= 0 && bind(tcp, reinterpret_cast<sockaddr*>(&t), sizeof t) == 0;
    if (tcp >= 0) close(tcp);
    if (udp >= 0) close(udp);
    if (tcpFree) return port;
  }
  return 0;
}

}  // namespace

CoturnServer::CoturnServer(CoturnOptions options) : options_(std::move(options)) {}

CoturnServer::~CoturnServer() {
  stop();
}

bool CoturnServer::start() {
  if (access(kProgram, X_OK) != 0) {
    why_ = std::string(kProgram) + " is not installed (Debian package coturn)";
    return false;
  }
  if (dir_.path().empty()) {
    why_ = "no temporary folder for turnserver";
    return false;
  }
  // Another process may take the port between our look and coturn's bind.
  for (int attempt = 0; attempt < 3; attempt++) {
    const int port = freePort();
    if (!port) {
      why_ = "no free loopback port for turnserver";
      return false;
    }
    if (startOnce(port)) return true;
    // Ends a child that runs but never answered and resets pid_ before the next fork. why_ is left
    // alone, so after the third failure it tells about the last try.
    stop();
  }
  return false;
}

bool CoturnServer::startOnce(int port) {
  const std::string conf = dir_ / "turnserver.conf";
  {
    // The inner block closes the file before the fork, so the child finds it written out.
    std::ofstream f(conf);
    f << "listening-ip=127.0.0.1\n"
      << "listening-port=" << port << "\n"
      << "relay-ip=127.0.0.1\n"
      << "realm=" << options_.realm << "\n"
      << "lt-cred-mech\n";
    for (const auto& [user, password] : options_.users)
      f << "user=" << user << ":" << password << "\n";
    if (options_.fingerprint) f << "fingerprint\n";
    // Nothing but plain UDP and TCP on the one port; no telnet console, no
    // second address for RFC 5780.
    f << "no-tls\nno-dtls\nno-cli\nno-rfc5780\nallow-loopback-peers\n"
      << "pidfile=" << (dir_ / "turnserver.pid") << "\n"
      << "userdb=" << (dir_ / "turndb") << "\n"
      << "log-file=" << (dir_ / "turnserver.log") << "\n"
      << "simple-log\n";
    for (const auto& line : options_.extraConfig)
      f << line << "\n";
    // A failed open makes the writes above do nothing and leaves the stream failed, so this test
    // covers it too.
    if (!f) {
      why_ = "cannot write " + conf;
      return false;
    }
  }
  const std::string out = dir_ / "turnserver.out";
  fflush(stdout);
  fflush(stderr);
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The child leaves through _exit, so the parent's exit handlers don't run a second time in it.
    // The descriptors made by dup2 lack the close-on-exec flag and survive execl.
    if (fd < 0 || in < 0 || chdir(dir_.path().c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(kProgram, kProgram, "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    why_ = "fork failed";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (answers(port, 200)) {
      port_ = port;
      return true;
    }
    // This is the raw wait status, not the exit code: a failed execl, which exits with 127, shows
    // as 32512 (127 * 256).
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so stop() must not signal a number the system may give to
      // another process.
      pid_ = -1;
      why_ = "turnserver ended (status " + std::to_string(status) + "): " + log();
      return false;
    }
  }
  why_ = "turnserver did not answer on 127.0.0.1:" + std::to_string(port) + ": " + log();
  return false;
}

void CoturnServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid returns 0 while the child still runs. After five seconds SIGKILL follows, and the
    // blocking wait reaps the child so that no zombie stays.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      usleep(10000);
    }
  }
  pid_ = -1;
  port_ = 0;
}

std::string CoturnServer::log() const {
  std::string text;
  for (const char* name : {"turnserver.out", "turnserver.log"}) {
    std::ifstream in(dir_ / name, std::ios::binary);
    // A fresh stream for each file: one that is missing adds nothing, and the failure it leaves on
    // s doesn't reach the next.
    std::ostringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  return text;
}

std::string CoturnServer::longTermKey(const std::string& user, const std::string& password) const {
  // The realm is the one startOnce() writes to the configuration, so client and server derive the
  // same key. The result is raw digest bytes, not hex text.
  const std::string text = user + ":" + options_.realm + ":" + password;
  crypto::Md5 md5;
  md5.update(text.size(), text.data());
  unsigned char key[crypto::Md5::kDigestLen];
  md5.final(key, sizeof key);
  return std::string(reinterpret_cast<char*>(key), sizeof key);
}

bool CoturnServer::answers(int port, int timeoutMs) const {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  hosted::StunMessage request;
  request.method = hosted::kStunBinding;
  request.clazz = hosted::StunMessage::Request;
  std::random_device random;
  for (auto& b : request.transactionId)
    b = uint8_t(random());
  hosted::StunWriter w;
  request.write(w, 0, nullptr);
  const sockaddr_in to = loopback(port);
  bool ok = false;
  if (sendto(fd, w.bytes(), size_t(w.length()), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to) > 0) {
    pollfd p{fd, POLLIN, 0};
    unsigned char reply[1500];
    if (poll(&p, 1, timeoutMs) == 1) {
      const ssize_t n = recv(fd, reply, sizeof reply, 0);
      hosted::StunMessage answer;
      // A failed recv is parsed as length 0. The random transaction id ties the answer to this
      // very request, so a stray datagram doesn't count as one.
      answer.parse(int(n > 0 ? n : 0), reply, 0, nullptr);
      ok = answer.method == hosted::kStunBinding &&
           answer.clazz == hosted::StunMessage::SuccessResponse &&
           memcmp(answer.transactionId, request.transactionId, 12) == 0;
    } else {
      usleep(50000);
    }
  }
  close(fd);
  return ok;
}

}  // namespace hostedtest
