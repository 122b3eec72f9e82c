// The auxiliary program of the log-channel tests: it logs through "ipc" to
// the test that started it.
//
//   zel_plat_logchild <channel fd> <early lines> <long text length>
//
// Before serving its channel it logs the early lines "line %d" (level 10),
// "debug early" (level 100) and, when asked, one text of that many 'x'.
// Then it answers "logNow" (a 32-bit n: "debug n" at 100, then "info n" at
// 10) and "assertNow" (a failing assertion) until the parent closes.

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "plat/ipc/LogDestIpc.h"
#include "rdr/InStream.h"

namespace {

plat::LogSrc vlog("Child");

class Commands : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    if (std::string(name) == "assertNow") {
      vlog.info("about to fail");
      int expected = 0;
      PLAT_ASSERT(expected == 1);
    }
    int n = static_cast<int32_t>(in.readU32());
    vlog.debug("debug %d", n);
    vlog.info("info %d", n);
    return true;
  }
  void closed(io::MsgIpc*) override { done = true; }

  bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int fd = atoi(argv[1]);
  int early = atoi(argv[2]);
  int longLen = atoi(argv[3]);

  // The destination must exist before the Log text names it.
  plat::LogDestIpc& ipcDest = plat::LogDestIpc::instance();
  plat::setLogParam("*:ipc:100");
  plat::finishLogSetup();

  io::FdSelectManager mgr(false);
  Commands commands;
  io::MsgIpc channel(&commands, "ToParent");
  channel.addReader("logNow", &commands);
  channel.addReader("assertNow", &commands);
  channel.ioAccept(io::IoPtr(new io::FdIo(fd)));
  ipcDest.setChannel(&channel);

  for (int i = 0; i < early; i++)
    vlog.info("line %d", i);
  vlog.debug("debug early");
  if (longLen > 0) vlog.info("%s", std::string(longLen, 'x').c_str());

  while (!commands.done && channel.isAttached())
    mgr.processEvents(-1);
  ipcDest.setChannel(nullptr);
  return 0;
}
