#pragma once

// The server core of the test rig with the file-transfer module; its
// sessions may transfer files.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CoreRig.h"
#include "ScopedParam.h"
#include "ft/SModuleFt.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/SFeatureManager.h"
#include "score/ZelServerCore.h"

namespace fttest {

// "FileTransferUi" bodies as text: "<available><connected>".
inline std::vector<std::string> ftUiStates(const UiRecorder& ui) {
  std::vector<std::string> out;
  for (const std::string& b : ui.bodies("FileTransferUi")) {
    std::string s;
    for (char c : b)
      s += std::to_string(int(uint8_t(c)));
    out.push_back(s);
  }
  return out;
}

// A listening TCP socket on loopback, as the UI program's file window has.
struct WindowListener {
  WindowListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen");
    port = ntohs(a.sin_port);
  }
  ~WindowListener() { close(fd); }
  std::string endpoint() const { return "127.0.0.1::" + std::to_string(port); }
  // A connection already queued, or -1.
  int acceptNow() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int fd = -1;
  int port = 0;
};

// Blocking reads of the share protocol on a proxy connection: one PDU per
// message of 16-bit framed pieces, bit 15 marking the last.
struct FramedPeer {
  explicit FramedPeer(int s) : fd(s) {}
  ~FramedPeer() {
    if (fd >= 0) close(fd);
  }
  // Exactly n bytes, or the text "closed" thrown.
  std::string readExact(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) throw ClientError("timed out");
      char buf[65536];
      const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) throw ClientError("closed");
      out.append(buf, size_t(got));
    }
    return out;
  }
  std::string readPdu() {
    std::string out;
    for (;;) {
      const std::string h = readExact(2);
      const unsigned v = unsigned(uint8_t(h[0])) << 8 | uint8_t(h[1]);
      out += readExact(v & 0x7fff);
      if (v & 0x8000) return out;
    }
  }
  void writePdu(const std::string& pdu) {
    std::string out;
    size_t at = 0;
    do {
      const size_t n = std::min<size_t>(pdu.size() - at, 32766);
      const unsigned v = unsigned(n) | (at + n == pdu.size() ? 0x8000u : 0u);
      out.push_back(char(v >> 8));
      out.push_back(char(v));
      out.append(pdu, at, n);
      at += n;
    } while (at < pdu.size());
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(fd, out.data() + done, out.size() - done);
      if (n <= 0) throw ClientError("write failed");
      done += size_t(n);
    }
  }
  int fd;
};

// The core with the file-transfer module in its module list.
struct CoreFixture : CoreRig {
  explicit CoreFixture(bool withModule = true, bool uiEndHere = true) : CoreRig("dt", uiEndHere) {
    if (withModule) addModule();
  }
  ~CoreFixture() { removeModule(); }
  void addModule() {
    module = std::make_unique<ft::SModuleFt>(core.get());
    core->addModule(module.get(), true);
  }
  void removeModule() {
    if (!module) return;
    core->addModule(module.get(), false);
    module.reset();
  }
  // The UI program announcing its file window.
  void sendEndpoint(const std::string& endpoint, const std::string& token) {
    rdr::OutStreamV4& out = uiPeer.writeMsg("ftEndpoint");
    out.writeU8(uint8_t(endpoint.size()));
    out.writeBytes(endpoint.data(), int(endpoint.size()));
    out.writeBytes(token.data(), int(token.size()));
    out.endMsg(true);
  }
  // The same message as raw bytes on the UI channel, framed as its peer
  // writes it.
  static std::string endpointMessage(const std::string& endpoint, const std::string& token) {
    std::string msg;
    msg.push_back(char(10));
    msg += "ftEndpoint";
    msg.push_back(char(endpoint.size()));
    msg += endpoint + token;
    std::string out;
    out.push_back(char(0x80 | (msg.size() >> 8)));
    out.push_back(char(msg.size()));
    return out + msg;
  }
  void uiWriteRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(uiFd, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += size_t(n);
      else
        loop.processEvents(5);
    }
  }
  size_t ftUiCount() const { return ui.bodies("FileTransferUi").size(); }

  std::unique_ptr<ft::SModuleFt> module;
};

}  // namespace fttest
