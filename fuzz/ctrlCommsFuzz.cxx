// Fuzz harness: the control channel's server readers, reached the way a
// local client reaches them: a connection accepted by a core's
// io::CtrlComms with the listen, control and parameter modules registered.
//
// Byte 0 picks the input's form, the rest follows:
//   0-15  a named message of that request name, the rest its body
//   other the rest as raw bytes on the connection (framing included)
// Nothing a client sends may stop the process; the server side must close
// or answer and carry on.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../libs/score/tests/TestCore.h"
#include "io/CtrlComms.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/SModuleCtrlComms.h"

namespace {

const char* const kNames[] = {
    smisc::kMsgVerifyChannel,    smisc::kMsgChannelCreds,    smisc::kMsgShowStatus,
    smisc::kMsgShowStatusDialog, smisc::kMsgReload,          smisc::kMsgStop,
    smisc::kMsgDisconnClient,    smisc::kMsgGetConfig,       smisc::kMsgGetConfigReply,
    smisc::kMsgSetConfig,        smisc::kMsgGetConnections,  smisc::kMsgGetConnectionsReply,
    smisc::kMsgAddClient,        smisc::kMsgAddClientResult, smisc::kMsgGetParam,
    smisc::kMsgGetParamResult,
};

class FuzzCore : public score_test::TestCore {
 public:
  using score_test::TestCore::TestCore;
  io::CtrlComms* getCtrlComms() override { return &ctrl; }
  io::CtrlComms ctrl;
};

struct Server {
  Server() {
    signal(SIGPIPE, SIG_IGN);
    // The listener module also opens its socket, in a runtime directory of
    // the harness's own; it is removed at exit.
    os::setAppInfo("zelfuzz", "Kovalt", "zelfuzz", nullptr, nullptr);
    listen = new smisc::SModuleCtrlCommsListen(&core);
    misc = new smisc::SModuleCtrlCommsMisc(&core);
    config = new smisc::SModuleConfig(&core);
  }
  io::FdSelectManager loop{true};
  FuzzCore core{loop};
  smisc::SModuleCtrlCommsListen* listen;  // kept for the process
  smisc::SModuleCtrlCommsMisc* misc;
  smisc::SModuleConfig* config;
};

std::string framed(const char* name, const uint8_t* body, size_t size) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeString8(name);
  out.writeBytes(body, int(size));
  out.endMsg(false);
  return std::string(mem.data(), size_t(mem.length()));
}

// Settings of log destinations would write files wherever the harness runs.
bool touchesLogs(const std::string& s) {
  std::string lower;
  for (char c : s)
    lower.push_back(char(tolower(static_cast<unsigned char>(c))));
  return lower.find("log") != std::string::npos;
}

}  // namespace

namespace {
Server* gServer = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = [] {
    auto* s = new Server;
    gServer = s;
    atexit([] {
      delete gServer->listen;
      gServer->listen = nullptr;
      rmdir(os::getRuntimeDir(nullptr).str());
    });
    return s;
  }();
  if (size < 1 || size > 65536) return 0;
  std::string wire;
  if (data[0] < 16)
    wire = framed(kNames[data[0]], data + 1, size - 1);
  else
    wire.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  if (touchesLogs(wire)) return 0;

  int fds[2];
  os::makeSocketPair(fds);
  server->core.ctrl.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  size_t done = 0;
  while (done < wire.size()) {
    ssize_t n = write(fds[1], wire.data() + done, wire.size() - done);
    if (n <= 0) break;
    done += size_t(n);
    server->loop.processEvents(0);
  }
  shutdown(fds[1], SHUT_WR);
  for (int i = 0; i < 50 && server->core.ctrl.connectionCount() > 0; i++) {
    server->loop.processEvents(0);
    // Replies are read and dropped, so the server never blocks on them.
    char buf[4096];
    while (recv(fds[1], buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
  }
  close(fds[1]);
  for (int i = 0; i < 3; i++)
    server->loop.processEvents(0);
  return 0;
}
