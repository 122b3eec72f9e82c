// The root coprocess as the security-phase tests see it, on the descriptor
// given on its command line, speaking the coprocess channel's messages.
//
//   SecIpcCoprocess FD LOG script SCRIPT
//     Each data message takes the next line of SCRIPT: replies separated by
//     ';', each "DELAY_MS:HEX" (the body, status first) or "DELAY_MS:HEX:prev"
//     (sent under the previous connection's name); "-" sends nothing.
//   SecIpcCoprocess FD LOG real PASSWORD USER RELEASE
//     Runs the phase with the classic password type against PASSWORD; an
//     accepted session is named USER. RELEASE is "-" or a FIFO: each verdict
//     then waits until the test writes a byte to it.
//
// Every message received is appended to LOG, one line each:
//   "SecIpc NAME flags=... types=... names=... rtypes=... rnames=...
//    suites=... flows=N rflows=N", "data NAME HEX", "abandon NAME".

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MemIo.h"
#include "TestServerConn.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxauth/SAuthFlows.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/BinToHex.h"
#include "plat/ConfigParameter.h"
#include "plat/String.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/SConnection.h"
#include "rfb/SProto.h"
#include "rfb/SecNums.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace {

std::string logPath;
std::string mode;
std::vector<std::string> scriptLines;
size_t nextLine = 0;
std::string password, userName;
std::string releasePath;
bool channelClosed = false;

// Blocks until the test writes a byte to the FIFO (the test holds it open,
// so the open does not wait for a writer).
void waitForRelease() {
  const int fd = open(releasePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

void logLine(const std::string& line) {
  std::ofstream out(logPath, std::ios::app);
  out << line << "\n";
}

std::string hex(const std::string& bytes) {
  return plat::String::adopt(plat::binToHex(int(bytes.size()), bytes.data())).str();
}

std::string unhex(const std::string& text) {
  const plat::MBuf<unsigned char> bytes = plat::hexToBinOrThrow(text.c_str());
  return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.length()));
}

// Collects the rest of a message into out over as many calls as it takes;
// false while more is to come.
bool readRest(rdr::InStream& in, std::string& out) {
  try {
    while (!in.atEnd()) {
      if (in.nUnread() == 0 && !in.check(false, 1)) return false;
      const int n = in.nUnread();
      out.append(static_cast<const char*>(in.advance(n)), size_t(n));
      in.setCheckpoint();
    }
  } catch (rdr::BlockException&) {
    return false;
  }
  return true;
}

std::string numbers(const std::vector<uint32_t>& list) {
  std::string out;
  for (uint32_t n : list)
    out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

std::string readNames(rdr::InStream& in, std::vector<plat::String>* keep) {
  const int n = in.readU16();
  std::string out;
  for (int i = 0; i < n; i++) {
    plat::String s = in.readString8();
    out += (out.empty() ? "" : ",") + std::string(s.str());
    if (keep) keep->push_back(s);
  }
  return out;
}

void sendReply(io::MsgIpc& ipc, const std::string& name, const std::string& body) {
  rdr::OutStreamV4& os = ipc.writeMsg(name.c_str());
  os.writeBytes(body.data(), int(body.size()));
  os.endMsg(true);
}

// One connection's phase in real mode.
struct Phase {
  rfbsec::SSecTypeFactoryMgr mgr;
  rfbsec::SSecTypeNoneFactory none{&mgr, 1, &kxauth::SSessionAnonFactory::instance()};
  rfbsec::SSecTypeZelAuthFactory classic{&mgr, 2, &svr::SSecTypeZelAuthBackend::instance()};
  rfbtest::MemIo io;
  std::unique_ptr<rfbtest::TestServerConn> conn;
};

class Coprocess : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override {
    std::string msgName = name;
    if (!readRest(in, partial)) return false;
    std::string body;
    body.swap(partial);
    rdr::MemInStream is(body.data(), int(body.size()));
    if (msgName == "SecIpc") {
      secIpc(is, *ipc);
      return true;
    }
    const int kind = is.readU8();
    if (kind != 0) {
      logLine("abandon " + msgName);
      phases.erase(msgName);
      return true;
    }
    const std::string data = body.substr(1);
    logLine("data " + msgName + " " + hex(data));
    if (mode == "script")
      scripted(msgName, *ipc);
    else
      real(msgName, data, *ipc);
    return true;
  }
  void closed(io::MsgIpc*) override { channelClosed = true; }

 private:
  void secIpc(rdr::InStream& is, io::MsgIpc& ipc) {
    const std::string channel = is.readString8().str();
    auto phase = std::make_unique<Phase>();
    phase->conn = std::make_unique<rfbtest::TestServerConn>(&phase->mgr);
    phase->conn->rfb::Connection::unserialize(is);
    const int clientMajor = phase->conn->clientMajor, clientMinor = phase->conn->clientMinor;
    io::IoFlags flags;
    io::readIoFlags(is, flags);
    rfb::SecNums types, rtypes, suites;
    std::vector<plat::String> names, rnames;
    types.read(is);
    const std::string namesText = readNames(is, &names);
    rtypes.read(is);
    const std::string rnamesText = readNames(is, &rnames);
    suites.read(is);
    kxauth::SAuthFlows flows, rflows;
    flows.read(is);
    rflows.read(is);
    std::string flagsText;
    for (const plat::String& f : flags)
      flagsText += (flagsText.empty() ? "" : ",") + std::string(f.str());
    logLine("SecIpc " + channel + " flags=" + flagsText + " types=" + numbers(types) +
            " names=" + namesText + " rtypes=" + numbers(rtypes) + " rnames=" + rnamesText +
            " suites=" + numbers(suites) + " flows=" + std::to_string(flows.size()) +
            " rflows=" + std::to_string(rflows.size()) + " version=" + std::to_string(clientMajor) +
            "." + std::to_string(clientMinor));
    lastChannel = currentChannel;
    currentChannel = channel;
    if (mode != "real") return;
    phase->mgr.setSecTypes(std::vector<uint32_t>(types.begin(), types.end()), names,
                           std::vector<uint32_t>(rtypes.begin(), rtypes.end()), rnames);
    for (const plat::String& f : flags)
      phase->io.addFlag(f.str());
    // The version exchange again, in memory, to reach the security phase of
    // the viewer's generation.
    phase->conn->answerQuery = false;
    phase->conn->attach(&phase->io);
    phase->io.take();
    char version[16];
    std::snprintf(version, sizeof(version), "RFB %03d.%03d\n", clientMajor, clientMinor);
    phase->io.feed(version);
    phase->conn->drive();
    phases[channel] = std::move(phase);
    (void)ipc;
  }

  void scripted(const std::string& channel, io::MsgIpc& ipc) {
    if (nextLine >= scriptLines.size()) return;
    const std::string line = scriptLines[nextLine++];
    if (line == "-") return;
    size_t start = 0;
    while (start <= line.size()) {
      size_t end = line.find(';', start);
      if (end == std::string::npos) end = line.size();
      const std::string reply = line.substr(start, end - start);
      start = end + 1;
      if (reply.empty()) continue;
      const size_t colon = reply.find(':');
      const int delay = std::stoi(reply.substr(0, colon));
      std::string rest = reply.substr(colon + 1);
      std::string name = channel;
      const size_t prev = rest.find(":prev");
      if (prev != std::string::npos) {
        rest = rest.substr(0, prev);
        name = lastChannel;
      }
      if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      sendReply(ipc, name, unhex(rest));
    }
  }

  void real(const std::string& channel, const std::string& data, io::MsgIpc& ipc) {
    auto it = phases.find(channel);
    if (it == phases.end()) return;
    Phase& p = *it->second;
    if (!data.empty()) p.io.feed(data);
    p.conn->drive();
    const std::string out = p.io.take();
    const rfb::SConnection::State state = p.conn->getState();
    if (state == rfb::SConnection::kSecurity) {
      sendReply(ipc, channel, std::string(1, '\0') + out);
      return;
    }
    sendReply(ipc, channel, std::string(1, '\1') + out);
    if (releasePath != "-") waitForRelease();
    rdr::MemOutStream verdict;
    if (state == rfb::SConnection::kQuerying) {
      auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(p.conn->getSession());
      if (s && s->name.empty()) s->name = plat::String(userName.c_str());
      verdict.writeU8(2);
      verdict.writeString8(userName.c_str());
      if (s) s->writeTo(verdict);
      p.conn->proto()->serialize(verdict);
    } else {
      const rfb::ConnClose& r = p.conn->getCloseReason();
      verdict.writeU8(3);
      verdict.writeString8(r.message());
      verdict.writeString8(r.type());
      verdict.writeU8(uint8_t(r.code()));
    }
    sendReply(ipc, channel, std::string(verdict.data(), size_t(verdict.length())));
    p.conn->releaseIo();
    phases.erase(it);
  }

  std::map<std::string, std::unique_ptr<Phase>> phases;
  std::string currentChannel, lastChannel;
  std::string partial;  // the message being received
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FD LOG script SCRIPT | real PASSWORD USER RELEASE\n", argv[0]);
    return 2;
  }
  const int fd = std::atoi(argv[1]);
  logPath = argv[2];
  mode = argv[3];
  if (mode == "script" && argc >= 5) {
    std::ifstream in(argv[4]);
    std::string line;
    while (std::getline(in, line))
      scriptLines.push_back(line);
  } else if (mode == "real" && argc >= 7) {
    password = argv[4];
    userName = argv[5];
    releasePath = argv[6];
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    plat::MBuf<unsigned char> v = svr::ZelAuthUtil::encodePassword(password.c_str(), true);
    svr::passwordParam().setValue(v.length(), v.data(), plat::kPriorityPreference);
  } else {
    return 2;
  }
  io::FdSelectManager loop(true);
  Coprocess coprocess;
  io::MsgIpc ipc(&coprocess, "RootCoprocess");
  ipc.addReader(nullptr, &coprocess);
  coprocess.setIpc(&ipc);
  ipc.ioAccept(io::IoPtr(new io::FdIo(fd)));
  while (!channelClosed)
    loop.processEvents(100);
  return 0;
}
