// The root coprocess's security-phase readers fed at every split: the
// handler reads one end of a socket pair on this thread's loop, the test
// writes a client's "SecIpc" and data messages at the other in two parts
// and reads the replies in the channel's framing.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "TempDir.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/AppInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/MemOutStream.h"
#include "rfb/Connection.h"
#include "rfb/SecNums.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeNone.h"
#include "svr/RootCoprocessSec.h"

namespace {

using rfbtest::Bytes;

// A "SecIpc" body of a 3.8 viewer offered the type without authentication.
std::string secIpcBody(const std::string& name) {
  struct Record : rfb::Connection {
    Record() : rfb::Connection(nullptr) {}
    void suspendMsgs(bool) override {}
  } record;
  record.majorVersion = record.clientMajor = record.sentMajor = 3;
  record.minorVersion = record.clientMinor = record.sentMinor = 8;
  rdr::MemOutStream os;
  os.writeString8(name.c_str());
  record.serialize(os);
  os.writeU8(0);
  rfb::SecNums types;
  types.push_back(1);
  types.write(os);
  os.writeU16(1);
  os.writeString8("None");
  rfb::SecNums().write(os);
  os.writeU16(0);
  rfb::SecNums().write(os);
  os.writeU16(0);
  os.writeU16(0);
  return std::string(os.data(), size_t(os.length()));
}

std::string named(const std::string& name, const std::string& body) {
  return Bytes::framed(Bytes().str8(name).raw(body).s);
}

// Whole named messages at the front of bytes, taken out; frames of a u16
// header (bit 15 on the last) and the payload.
std::vector<std::pair<std::string, std::string>> takeMessages(std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    std::string payload;
    size_t at = 0;
    bool whole = false;
    while (at + 2 <= bytes.size()) {
      const unsigned header = unsigned(uint8_t(bytes[at])) << 8 | uint8_t(bytes[at + 1]);
      const size_t len = header & 0x7fff;
      if (at + 2 + len > bytes.size()) break;
      payload += bytes.substr(at + 2, len);
      at += 2 + len;
      if (header & 0x8000) {
        whole = true;
        break;
      }
    }
    if (!whole || payload.empty()) return out;
    bytes.erase(0, at);
    const size_t n = uint8_t(payload[0]);
    out.emplace_back(payload.substr(1, n), payload.substr(1 + n));
  }
}

struct Handler {
  Handler() {
    rfb::registerEncoders();
    os::setUserBaseDir(dir.path().c_str());
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = fds[1];
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  }
  ~Handler() {
    close(client);
    // The coprocess turns keep-alives off for its whole process; this one
    // goes on to run servers.
    plat::Configuration::global()->findParam("KeepAliveInterval")->unset(plat::kPriorityPolicy,
                                                                         true);
    os::setUserBaseDir(nullptr);
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(client, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    for (int i = 0; i < 4; i++)
      loop.processEvents(0);
  }
  std::vector<std::pair<std::string, std::string>> replies() {
    char buf[4096];
    ssize_t n;
    while ((n = recv(client, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
      received.append(buf, size_t(n));
    return takeMessages(received);
  }

  zeltest::TempDir dir{"zel-rootcopsec"};
  io::FdSelectManager loop{true};
  io::MsgIpc channel{nullptr, "RootCoprocess"};
  svr::RootCoprocessSec sec{&channel, long(getuid())};
  rfbsec::SSecTypeNoneFactory none{&sec.secTypes(), 1, &kxauth::SSessionAnonFactory::instance()};
  int client = -1;
  std::string received;
};

// The whole phase of a viewer without authentication: the opening step,
// the viewer's choice, the verdict.
TEST(RootCoprocessSec, PhaseAtEverySplit) {
  const std::string opening = named("SecIpc", secIpcBody("SecIpc1")) +
                              named("SecIpc1", std::string(1, '\0'));
  const std::string choice = named("SecIpc1", std::string("\0\1", 2));
  for (size_t k = 0; k <= opening.size(); k++) {
    SCOPED_TRACE(k);
    Handler h;
    h.write(opening.substr(0, k));
    h.write(opening.substr(k));
    auto first = h.replies();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, "SecIpc1");
    // More to come, and the offer of one type.
    EXPECT_EQ(first[0].second, std::string("\0\1\1", 3));
    const size_t split = k % (choice.size() + 1);
    h.write(choice.substr(0, split));
    h.write(choice.substr(split));
    auto last = h.replies();
    ASSERT_EQ(last.size(), 2u);
    // Finished (the security result is the server's, after its query);
    // then accepted.
    EXPECT_EQ(last[0].second, std::string(1, '\1'));
    ASSERT_FALSE(last[1].second.empty());
    EXPECT_EQ(last[1].second[0], 2);
    EXPECT_EQ(h.sec.openPhases(), 0u);
  }
}

}  // namespace
