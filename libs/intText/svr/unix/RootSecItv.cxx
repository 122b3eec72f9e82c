#include "intText/svr/unix/RootSecItv.h"

#include <string>
#include <utility>

#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/StepWait.h"
#include "plat/LogSrc.h"
#include "sysauth/UserPasswdCheck.h"

namespace intText {

namespace {

plat::LogSrc vlog("InteractiveSystemAuth");

}  // namespace

// The shared check for one connection: while a step waits for its answer
// the connection reads nothing, so that the phase's reply waits too; the
// input resumes before the answer is told, and when the step is dropped.
class RootSecItv::ConnCheck : public InteractiveTextCheck {
 public:
  // conn, inner: not owned; outlive this.
  ConnCheck(kxauth::SConn* conn, InteractiveTextCheck* inner) : conn_(conn), inner_(inner) {}
  ConnCheck(const ConnCheck&) = delete;
  ConnCheck& operator=(const ConnCheck&) = delete;

  void end(int handle) override { inner_->end(handle); }

  std::unique_ptr<Request> beginAsync(const std::string& user, Done done) override {
    return hold(inner_->beginAsync(user, relay(std::move(done))));
  }
  std::unique_ptr<Request> proceedAsync(int handle, const kxexpr::ExpressionSet& answers,
                                        const std::string& user, Done done) override {
    return hold(inner_->proceedAsync(handle, answers, user, relay(std::move(done))));
  }

 private:
  // A waiting step. Once it has answered it leaves the check alone: the
  // answer may have ended the dialogue, and this check with it.
  class Held : public Request {
   public:
    Held(ConnCheck* owner, std::unique_ptr<Request> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    ~Held() override {
      inner_.reset();
      if (!owner_) return;
      owner_->held_ = nullptr;
      // The wait ends with the step.
      owner_->wait_.answered(nullptr);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    ConnCheck* owner_;  // not owned; null once the step answered

   private:
    std::unique_ptr<Request> inner_;
  };

  Done relay(Done done) {
    wait_.begin([this](bool suspend) { conn_->suspendMsgs(suspend); });
    return [this, done = std::move(done)](Step step, std::exception_ptr error) {
      if (held_) held_->owner_ = nullptr;
      held_ = nullptr;
      wait_.answered(nullptr);
      done(std::move(step), error);
    };
  }

  // Only a step that did not answer inside its call waits.
  std::unique_ptr<Request> hold(std::unique_ptr<Request> inner) {
    if (wait_.ready()) return inner;
    auto held = std::make_unique<Held>(this, std::move(inner));
    held_ = held.get();
    return held;
  }

  kxauth::SConn* conn_;          // not owned
  InteractiveTextCheck* inner_;  // not owned
  Held* held_ = nullptr;         // the waiting step; owned by the dialogue
  // The step under way; its request is the dialogue's.
  kxauth::StepWait wait_;
};

RootSecItv::RootSecItv(long uid) : check_(uid, &pam_) {}

RootSecItv::~RootSecItv() = default;

InteractiveTextCheck* RootSecItv::makeCheck(kxauth::SConn* conn, bool* owned) {
  const std::string service = sysauth::pamServiceName();
  if (pam_.service() != service) pam_.setService(service.c_str());
  pam_.setAccountCheck(sysauth::pamAccountCheckOn());
  *owned = true;
  return new ConnCheck(conn, &check_);
}

std::unique_ptr<kxauth::SSessionWithPerms> RootSecItv::newSession(const char* user) {
  vlog.status("user %s authenticated", user ? user : "");
  auto session = std::make_unique<kxauth::SSessionWithPerms>();
  session->name = plat::String(user ? user : "");
  session->permissions.parse("d");
  session->texts.emplace_back("InteractiveSystemAuth");
  return session;
}

}  // namespace intText
