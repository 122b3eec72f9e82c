#include "os/PrimaryAddress.h"

#include <errno.h>
#include <fcntl.h>

#include "io/SocketUtil.h"
#include "os/LaunchProcess.h"
#include "os/ProgramPaths.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "rdr/Exception.h"
#include "rdr/FdInStream.h"
#include "rdr/FixedMemOutStream.h"

namespace os {

namespace {

plat::LogSrc vlog("getPrimaryAddress");

const char kNotFound[] = "Working get_primary_ip4 not found";

// A failure while running the address program.
class RunException : public plat::Exception {
 public:
  RunException(const char* program, const char* message) noexcept
      : plat::Exception(plat::kFmt, "(running %s) %s", program, message) {
    setType("RunException");
  }
};

plat::String runProgram(const char* program) {
  LaunchProcess::Params params;
  params.args.add(program);
  LaunchProcess launch(params);
  launch.redirectFile(false, 2, "/dev/null", false);
  int childFd = 1;
  int readEnd = launch.addPipe(false, childFd);
  rdr::FdInStreamOwn in(readEnd);
  in.setTimeout(10000);
  setBlocking(readEnd, false);
  launch.start();
  // A program that hangs must not hang the caller when the record goes:
  // the reaper takes over a child still running then.
  launch.setDetach(1);
  // One byte of the buffer stays for the terminator: output that fills it
  // raises "OutStream full".
  char buf[1024];
  rdr::FixedMemOutStream out(buf, sizeof(buf) - 1);
  for (;;) {
    try {
      in.check(true, 1);
    } catch (rdr::EndOfStream&) {
      break;
    }
    int n = in.nUnread();
    out.writeBytes(in.getPtr(), n);
    in.skip(n);
  }
  buf[out.length()] = '\0';
  int status = 0;
  if (!launch.wait(&status, 500)) throw plat::Exception("timed out waiting for process to exit");
  if (status != 0)
    throw plat::Exception(plat::kFmt, "command<pid=%ld> failed",
                          static_cast<long>(launch.getPid()));
  plat::strSkipSpace(buf);
  plat::strTrimRight(buf);
  return plat::String(buf);
}

}  // namespace

plat::String getPrimaryAddress() {
  plat::String program = plat::findInPath(getShareDirs(), "get_primary_ip4");
  if (program.isNull()) {
    vlog.status("%s", kNotFound);
    throw plat::Exception(kNotFound);
  }
  try {
    return runProgram(program);
  } catch (plat::SystemException& e) {
    if (e.errorNumber() == ENOENT) {
      vlog.status("%s", kNotFound);
      throw plat::Exception(kNotFound);
    }
    RunException run(program, e.message());
    vlog.status("%s", run.message());
    throw run;
  } catch (plat::Exception& e) {
    RunException run(program, e.message());
    vlog.status("%s", run.message());
    throw run;
  }
}

}  // namespace os
