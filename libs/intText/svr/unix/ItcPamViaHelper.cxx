#include "intText/svr/unix/ItcPamViaHelper.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include "intText/svr/unix/ItcPamIpc.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "os/LaunchProcess.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "sysauth/UpcPamViaHelper.h"

namespace intText {

namespace {

plat::LogSrc vlog("ItcPamViaHelper");

// The child's end of the channel; the arguments name it before the launch.
constexpr int kChildFd = 3;

}  // namespace

// One run of the PAM program and the channel to it.
class ItcPamViaHelper::Helper {
 public:
  Helper() = default;
  ~Helper() { stop(); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void launch(const std::string& service, bool accountCheck) {
    // Beside the running program only, and as root trusted only when
    // nobody but root may have put or changed it there.
    plat::String program = sysauth::pamHelperPath();
    os::LaunchProcess::Params params;
    params.args.add(program.str());
    params.args.add(std::to_string(kChildFd).c_str());
    params.args.add("-mode=Itc");
    params.detachLevel = 1;
    launch_ = std::make_unique<os::LaunchProcess>(params);
    int childFd = kChildFd;
    io::IoPtr io(new io::FdIo(launch_->addSocketPair(childFd), true, false, kReplyTimeoutMs));
    channel_ = std::make_unique<io::MsgIpc>(nullptr, "PamHelper", true);
    started_ = launch_->start();
    channel_->ioAccept(std::move(io));
    check_ = std::make_unique<ItcPamIpc>(channel_.get(), service.c_str(), accountCheck, false);
  }

  ItcPamIpc& check() { return *check_; }

  void stop() {
    if (channel_) channel_->close(false);
    if (started_ && launch_) {
      started_ = false;
      int status = 0;
      try {
        if (!launch_->wait(&status, kExitWaitMs)) {
          vlog.status("PAM program %d did not exit; killing it", int(launch_->getPid()));
          kill(launch_->getPid(), SIGKILL);
          if (!launch_->wait(&status, kExitWaitMs)) {
            vlog.error("PAM program %d survived SIGKILL; detached", int(launch_->getPid()));
            launch_->setDetach(2);
          }
        }
      } catch (const plat::Exception& e) {
        vlog.error("Waiting for the PAM program: %s", e.message());
      }
    }
    check_.reset();
    channel_.reset();
    launch_.reset();
  }

 private:
  std::unique_ptr<os::LaunchProcess> launch_;
  std::unique_ptr<io::MsgIpc> channel_;
  std::unique_ptr<ItcPamIpc> check_;
  bool started_ = false;
};

ItcPamViaHelper::ItcPamViaHelper() = default;

ItcPamViaHelper::~ItcPamViaHelper() = default;

int ItcPamViaHelper::begin(std::string& user, UiElementList& elements, std::string& expression) {
  auto helper = std::make_unique<Helper>();
  helper->launch(service_, accountCheck_);
  const int result = helper->check().begin(user, elements, expression);
  if (result < 0) return result;  // the helper stops as it goes
  int handle = 0;
  while (sessions_.count(handle))
    handle++;
  sessions_.emplace(handle, std::move(helper));
  return handle;
}

int ItcPamViaHelper::proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
                             UiElementList& elements, std::string& expression) {
  auto i = sessions_.find(handle);
  if (i == sessions_.end()) throw plat::AssertionFail("i != sessions.end()", __FILE__, __LINE__);
  // Each run holds one conversation, which it knows as 0.
  return i->second->check().proceed(0, answers, user, elements, expression);
}

void ItcPamViaHelper::end(int handle) {
  auto i = sessions_.find(handle);
  if (i == sessions_.end()) throw plat::AssertionFail("i != sessions.end()", __FILE__, __LINE__);
  std::unique_ptr<Helper> helper = std::move(i->second);
  sessions_.erase(i);
  helper.reset();
}

}  // namespace intText
