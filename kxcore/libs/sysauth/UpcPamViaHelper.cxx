#include "sysauth/UpcPamViaHelper.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "io/OwnedFd.h"
#include "kxauth/AuthError.h"
#include "os/LaunchProcess.h"
#include "os/ProgramPaths.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/StringList.h"
#include "sysauth/UpcIpc.h"

namespace sysauth {

const char* const kPamHelperName = "zelpamhelper";

namespace {

plat::LogSrc vlog("PamHelper");

// How long the program may take over the request and over its answer.
const int kHelperTimeoutMs = 30000;

// One run of the program: check is made on the run's channel.
template <typename Check, typename Setup>
bool runHelper(const char* mode, std::string& user, const char* password, Setup setup) {
  const plat::String program = pamHelperPath();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw plat::SystemException("socketpair", errno);
  io::OwnedFd parentEnd(fds[0]);
  os::LaunchProcess::Params params;
  params.args.add(program.str());
  params.args.add(std::to_string(fds[1]).c_str());
  params.args.add(mode);
  // The run ends on its own once it has answered or the channel closes.
  params.detachLevel = 1;
  os::LaunchProcess launch(params);
  // The child's end keeps its number there; the launch owns it from now.
  launch.setChildFd(fds[1], fds[1]);
  launch.start();
  io::FdIo* fdIo = new io::FdIo(parentEnd.release(), true, false, kHelperTimeoutMs);
  fdIo->setTimeout(kHelperTimeoutMs);
  io::MsgIpc channel(nullptr, "PamHelper", true);
  channel.ioAccept(io::IoPtr(fdIo));
  Check check(&channel, true);
  setup(check);
  return check.check(user, password);
}

}  // namespace

plat::String pamHelperPath() {
  plat::String program = os::findProgram(kPamHelperName, false, false);
  if (program.isNull()) {
    // The check cannot run at all: an error of the installation, not a
    // failed login, so it is said once and counts against nobody.
    static bool logged = false;
    const plat::SystemExceptionFmt missing("%s does not exist or is not executable", ENOENT,
                                           kPamHelperName);
    const plat::ExceptionFmt text(
        "%s: logins to system accounts need the product's PAM program, which is not installed",
        missing.message());
    if (!logged) vlog.error("%s", text.message());
    logged = true;
    throw kxauth::AuthError(text.message());
  }
  if (geteuid() == 0) {
    static const uid_t kRootOnly[] = {0};
    plat::fileCheckPath(program.str(), kRootOnly);
  }
  return program;
}

bool UpcPamViaHelper::check(std::string& user, const char* password) {
  return runHelper<UpcPamIpc>("-mode=Upc", user, password, [this](UpcPamIpc& c) {
    c.service = service;
    c.accountCheck = accountCheck;
  });
}

bool UacPamViaHelper::check(std::string& user, const char* password) {
  return runHelper<UacPamIpc>("-mode=Uac", user, password,
                              [this](UacPamIpc& c) { c.service = service; });
}

}  // namespace sysauth
