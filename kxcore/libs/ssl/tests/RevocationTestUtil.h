/*
 * Fixtures are found by bare name in one directory made on first use, and the responder runs
 * inside that directory, so the certificates a test loads and the index the responder answers from
 * belong to one database. A test constructs an OcspResponder, checks ok(), then hands port() and a
 * request body to httpPost. Startup blocks until the child is accepting or has failed, so no
 * request is sent too early. Failures come back as a false ok() or an empty string, not as
 * exceptions.
 */
#pragma once

// Shared by the OCSP, CRL and private-key tests: the CA database and keys
// made by tests/data/make-revocation.sh (once per build tree, under a
// lock), an `openssl ocsp` responder on a free port, and a plain HTTP/1.1
// POST over a loopback socket to reach it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "SocketRetry.h"
#include "SslTestUtil.h"
#include "ssl/OcspRequest.h"
#include "ssl/OcspResponse.h"
#include "ssl/SslCertificate.h"

namespace ssl_test {

// The function-local static runs the script at the first call in a process; later calls return the
// same path.
inline const std::string& revocationDir() {
  static const std::string dir = scriptMadeDir("make-revocation.sh", "revocation");
  return dir;
}

inline std::string revPath(const std::string& name) {
  return revocationDir() + "/" + name;
}

inline ssl::SslCertPtr revCert(const std::string& name) {
  return ssl::SslCertificate::fromPem(readFile(revPath(name + ".crt")).c_str());
}

// `openssl ocsp` answering from the CA database, started in its directory;
// ready once it printed "ACCEPT". It listens on every address; the tests
// reach it on 127.0.0.1 only. Killed with the object.
class OcspResponder {
 public:
  explicit OcspResponder(const std::vector<std::string>& args) {
    // Another process can take the port between freePort() and openssl's bind, so a failed start,
    // which leaves pid_ at -1, is tried again with a fresh port, five times at most.
    for (int attempt = 0; attempt < 5 && pid_ < 0; attempt++)
      start(args);
  }
  ~OcspResponder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Reaps the killed child, which would otherwise stay a zombie until the test process ends.
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }

 private:
  void start(const std::vector<std::string>& args) {
    port_ = freePort();
    int fds[2];
    // Close-on-exec drops both original pipe ends when openssl starts; the dup2 copies on 1 and 2
    // do not inherit the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      int devNull = open("/dev/null", O_RDONLY);
      if (devNull >= 0) dup2(devNull, 0);
      // index.txt is a relative name, so the directory must change before exec. _exit leaves
      // without running the exit handlers inherited from the test process.
      if (chdir(revocationDir().c_str()) != 0) _exit(126);
      std::vector<std::string> all = {"openssl",   "ocsp",  "-index",
                                      "index.txt", "-port", std::to_string(port_)};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("openssl", argv.data());
      _exit(127);
    }
    // With the parent's write end closed, a child that dies gives end of file at once instead of a
    // wait for the deadline.
    close(fds[1]);
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find("ACCEPT") == std::string::npos) {
      pollfd p = {fds[0], POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 200) < 0) break;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buf[512];
      ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      seen.append(buf, size_t(n));
    }
    if (seen.find("ACCEPT") == std::string::npos) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(fds[0]);
      return;
    }
    // The read end stays open with the child: without a reader, openssl's next line of output
    // would raise SIGPIPE.
    pid_ = pid;
    out_ = fds[0];
  }

  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
};

// The body of the answer to an HTTP/1.1 POST of body to 127.0.0.1:port;
// empty on any failure.
inline std::string httpPost(int port, const std::string& contentType, const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!plattest::connectRetrying(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a))) {
    close(fd);
    return "";
  }
  std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: " + contentType +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  std::string reply;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    reply.append(buf, size_t(n));
    size_t head = reply.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    std::string lower = reply.substr(0, head);
    for (char& c : lower)
      c = char(tolower(c));
    size_t cl = lower.find("content-length:");
    // Stops without waiting for the peer to close: with the blank line at offset 60 and a length
    // of 5, the answer is whole at 69 bytes. stoul skips the space and ends at the first
    // non-digit.
    if (cl != std::string::npos && reply.size() >= head + 4 + std::stoul(lower.substr(cl + 15)))
      break;
  }
  close(fd);
  size_t head = reply.find("\r\n\r\n");
  if (reply.compare(0, 9, "HTTP/1.0 ") != 0 && reply.compare(0, 9, "HTTP/1.1 ") != 0) return "";
  // The check above guarantees nine characters, so compare at position 9 cannot throw.
  if (reply.compare(9, 3, "200") != 0 || head == std::string::npos) return "";
  return reply.substr(head + 4);
}

inline std::string bytes(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

}  // namespace ssl_test
