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
#include "plat/Timer.h"
#include "sysauth/UpcIpc.h"

namespace sysauth {

const char* const kPamHelperName = "zelpamhelper";

namespace {

plat::LogSrc vlog("PamHelper");

// How long the program may take over the request and over its answer.
const int kHelperTimeoutMs = 30000;

// Starts one run of the program; the parent's end of its socket pair.
io::OwnedFd launchHelper(const char* mode) {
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
  return parentEnd;
}

// One run whose answer the event loop reads. Destroying it closes the
// channel, and the run ends.
template <typename Check>
class HelperRun : public UserPasswdCheck::Request, private plat::Timer::Callback {
 public:
  explicit HelperRun(UserPasswdCheck::Done done) : done_(std::move(done)) {}
  ~HelperRun() override {
    check_.reset();
    channel_.close(false);
  }

  template <typename Setup>
  void start(const char* mode, const std::string& user, const char* password, Setup setup) {
    io::OwnedFd parentEnd = launchHelper(mode);
    channel_.ioAccept(io::IoPtr(new io::FdIo(parentEnd.release())));
    check_ = std::make_unique<Check>(&channel_);
    setup(*check_);
    inner_ = check_->beginCheck(
        user, password, [this](bool accepted, const std::string& name, std::exception_ptr error) {
          answer(accepted, name, error);
        });
    timer_.start(kHelperTimeoutMs);
  }

 private:
  void answer(bool accepted, const std::string& name, std::exception_ptr error) {
    timer_.stop();
    // The channel that called may not go inside its own call: the owner's
    // done learns the answer from the loop's next pass.
    accepted_ = accepted;
    user_ = name;
    error_ = error;
    deliver_.start(0);
  }
  bool handleTimeout(plat::Timer* t) override {
    if (t == &timer_) {
      inner_.reset();
      accepted_ = false;
      error_ = std::make_exception_ptr(plat::TimedOut("Timed out"));
    }
    UserPasswdCheck::Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(accepted_, user_, error_);
    return false;
  }

  UserPasswdCheck::Done done_;
  io::MsgIpc channel_{nullptr, "PamHelper"};
  std::unique_ptr<Check> check_;
  std::unique_ptr<UserPasswdCheck::Request> inner_;
  plat::Timer timer_{this};
  plat::Timer deliver_{this};
  bool accepted_ = false;
  std::string user_;
  std::exception_ptr error_;
};

template <typename Check, typename Setup>
std::unique_ptr<UserPasswdCheck::Request> beginHelper(const char* mode, const std::string& user,
                                                      const char* password,
                                                      UserPasswdCheck::Done done, Setup setup) {
  auto run = std::make_unique<HelperRun<Check>>(std::move(done));
  run->start(mode, user, password, setup);
  return run;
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

std::unique_ptr<UserPasswdCheck::Request> UpcPamViaHelper::beginCheck(const std::string& user,
                                                                      const char* password,
                                                                      Done done) {
  return beginHelper<UpcPamIpc>("-mode=Upc", user, password, std::move(done), [this](UpcPamIpc& c) {
    c.service = service;
    c.accountCheck = accountCheck;
  });
}

std::unique_ptr<UserPasswdCheck::Request> UacPamViaHelper::beginCheck(const std::string& user,
                                                                      const char* password,
                                                                      Done done) {
  return beginHelper<UacPamIpc>("-mode=Uac", user, password, std::move(done),
                                [this](UacPamIpc& c) { c.service = service; });
}

}  // namespace sysauth
