#include "intText/svr/unix/ItcPamViaHelper.h"

#include <signal.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "intText/svr/unix/ItcPamIpc.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "os/LaunchProcess.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Timer.h"
#include "plat/TimerManager.h"
#include "sysauth/UpcPamViaHelper.h"

namespace intText {

namespace {

plat::LogSrc vlog("ItcPamViaHelper");

// The child's end of the channel; the arguments name it before the launch.
constexpr int kChildFd = 3;

// How often a stopped run is looked at while its exit is waited for.
constexpr int kExitPollMs = 20;

// A stopped run's exit, waited for on the loop: killed when it has not gone
// after kExitWaitMs, given up (detached) after as long again.
class ExitWait : private plat::Timer::Callback {
 public:
  explicit ExitWait(std::unique_ptr<os::LaunchProcess> launch) : launch_(std::move(launch)) {
    timer_.start(kExitPollMs);
  }
  bool over() const { return over_; }

  // Keeps the wait for launch until it is over; those over go.
  static void start(std::unique_ptr<os::LaunchProcess> launch) {
    auto& all = waits();
    for (auto i = all.begin(); i != all.end();)
      i = (*i)->over() ? all.erase(i) : std::next(i);
    all.push_back(std::make_unique<ExitWait>(std::move(launch)));
  }

 private:
  static std::vector<std::unique_ptr<ExitWait>>& waits() {
    static std::vector<std::unique_ptr<ExitWait>> all;
    return all;
  }

  bool handleTimeout(plat::Timer*) override {
    const int pid = int(launch_->getPid());
    try {
      int status = 0;
      if (launch_->wait(&status, 0)) return end();
      waitedMs_ += kExitPollMs;
      if (waitedMs_ < ItcPamViaHelper::kExitWaitMs) return true;
      waitedMs_ = 0;
      if (!killed_) {
        vlog.status("PAM program %d did not exit; killing it", pid);
        kill(pid, SIGKILL);
        killed_ = true;
        return true;
      }
      vlog.error("PAM program %d survived SIGKILL; detached", pid);
      launch_->setDetach(2);
    } catch (const plat::Exception& e) {
      vlog.error("Waiting for the PAM program: %s", e.message());
    }
    return end();
  }
  bool end() {
    over_ = true;
    return false;
  }

  std::unique_ptr<os::LaunchProcess> launch_;
  plat::Timer timer_{this};
  int waitedMs_ = 0;
  bool killed_ = false;
  bool over_ = false;
};

}  // namespace

// One run of the PAM program and the channel to it.
class ItcPamViaHelper::Helper {
 public:
  Helper() = default;
  ~Helper() { stop(); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // The event loop serves the channel.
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
    const int parentFd = launch_->addSocketPair(childFd);
    io::IoPtr io(new io::FdIo(parentFd));
    channel_ = std::make_unique<io::MsgIpc>(nullptr, "PamHelper");
    started_ = launch_->start();
    channel_->ioAccept(std::move(io));
    check_ = std::make_unique<ItcPamIpc>(channel_.get(), service.c_str(), accountCheck);
  }

  ItcPamIpc& check() { return *check_; }

  // The closed channel ends the run; its exit is waited for on the
  // thread's loop. A thread without one (a tool's) waits here.
  void stop() {
    if (channel_) channel_->close(false);
    if (started_ && launch_ && !plat::TimerManager::current()) {
      started_ = false;
      waitHere();
    }
    check_.reset();
    channel_.reset();
    if (started_ && launch_) {
      started_ = false;
      ExitWait::start(std::move(launch_));
    }
    launch_.reset();
  }

 private:
  // The exit waited for with blocking calls, killed when it does not come.
  void waitHere() {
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

  std::unique_ptr<os::LaunchProcess> launch_;
  std::unique_ptr<io::MsgIpc> channel_;
  std::unique_ptr<ItcPamIpc> check_;
  bool started_ = false;
};

// One step over a run's channel. The channel that answers may not go
// inside its own call: the owner's done learns the answer from the loop's
// next pass.
class ItcPamViaHelper::AsyncStep : public InteractiveTextCheck::Request,
                                   private plat::Timer::Callback {
 public:
  // helper: the run a begin starts (owned until it holds a conversation),
  // or null for a step of a conversation that the owner holds.
  AsyncStep(ItcPamViaHelper* owner, std::unique_ptr<Helper> helper, Done done)
      : owner_(owner), helper_(std::move(helper)), done_(std::move(done)) {}
  ~AsyncStep() override { inner_.reset(); }

  void start(std::unique_ptr<InteractiveTextCheck::Request> inner) {
    inner_ = std::move(inner);
    if (!told_) reply_.start(kReplyTimeoutMs);
  }
  void answer(Step step, std::exception_ptr error) {
    told_ = true;
    reply_.stop();
    step_ = std::move(step);
    error_ = error;
    deliver_.start(0);
  }

 private:
  bool handleTimeout(plat::Timer* t) override {
    inner_.reset();
    if (t == &reply_) {
      step_ = Step();
      error_ = std::make_exception_ptr(plat::TimedOut("Timed out"));
    }
    if (helper_ && !error_ && step_.result >= 0) {
      const int handle = owner_->freeHandle();
      owner_->sessions_.emplace(handle, std::move(helper_));
      step_.result = handle;
    }
    // A begin that ended the conversation stops its run here.
    helper_.reset();
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(step_), error_);
    return false;
  }

  ItcPamViaHelper* owner_;  // not owned; outlives this
  std::unique_ptr<Helper> helper_;
  Done done_;
  std::unique_ptr<InteractiveTextCheck::Request> inner_;
  plat::Timer reply_{this};
  plat::Timer deliver_{this};
  bool told_ = false;
  Step step_;
  std::exception_ptr error_;
};

ItcPamViaHelper::ItcPamViaHelper() = default;

ItcPamViaHelper::~ItcPamViaHelper() = default;

int ItcPamViaHelper::freeHandle() const {
  int handle = 0;
  while (sessions_.count(handle))
    handle++;
  return handle;
}

std::unique_ptr<InteractiveTextCheck::Request> ItcPamViaHelper::beginAsync(const std::string& user,
                                                                           Done done) {
  auto helper = std::make_unique<Helper>();
  helper->launch(service_, accountCheck_);
  Helper* h = helper.get();
  auto step = std::make_unique<AsyncStep>(this, std::move(helper), std::move(done));
  AsyncStep* s = step.get();
  step->start(h->check().beginAsync(
      user, [s](Step st, std::exception_ptr e) { s->answer(std::move(st), e); }));
  return step;
}

std::unique_ptr<InteractiveTextCheck::Request> ItcPamViaHelper::proceedAsync(
    int handle, const kxexpr::ExpressionSet& answers, const std::string& user, Done done) {
  auto i = sessions_.find(handle);
  if (i == sessions_.end()) throw plat::AssertionFail("i != sessions.end()", __FILE__, __LINE__);
  auto step = std::make_unique<AsyncStep>(this, nullptr, std::move(done));
  AsyncStep* s = step.get();
  // Each run holds one conversation, which it knows as 0.
  step->start(i->second->check().proceedAsync(
      0, answers, user, [s](Step st, std::exception_ptr e) { s->answer(std::move(st), e); }));
  return step;
}

void ItcPamViaHelper::end(int handle) {
  auto i = sessions_.find(handle);
  if (i == sessions_.end()) throw plat::AssertionFail("i != sessions.end()", __FILE__, __LINE__);
  std::unique_ptr<Helper> helper = std::move(i->second);
  sessions_.erase(i);
  helper.reset();
}

}  // namespace intText
