/*
 * Runs PAM conversations for one uid by passing each begin and proceed through the blocklist guard
 * to the helper engine, whose answer comes back through a callback. A begin that yields an id
 * opens a session entry, which then alternates between waiting for answers and having a step under
 * way. The entry outlives the final decision and goes only when the session is ended.
 */
#include "intText/svr/unix/RootCoprocessItcPam.h"

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "sysauth/unix/CoprocessRequest.h"

namespace intText {

namespace {
plat::LogSrc vlog("RootCoprocessItcPam");
}

RootCoprocessItcPam::RootCoprocessItcPam(io::MsgIpc* channel, long uid)
    : BaseCoprocessItcPam(channel), guarded_(uid, &engine_) {}

// The steps under way use the engine: they go first.
RootCoprocessItcPam::~RootCoprocessItcPam() {
  cancelAll();
}

int RootCoprocessItcPam::decided(int result, const std::string& user) {
  // Tested before the logging, so an overlong name is logged and returned as a failure.
  if (result == InteractiveTextCheck::SUCCESS && user.size() > size_t(kMaxUser))
    result = InteractiveTextCheck::FAILURE;
  if (result == InteractiveTextCheck::SUCCESS) vlog.status("user %s authenticated", user.c_str());
  if (result == InteractiveTextCheck::FAILURE) vlog.status("authentication failure");
  return result;
}

std::unique_ptr<InteractiveTextCheck::Request> RootCoprocessItcPam::begin(
    const BeginRequest& request, Done done) {
  // Locale, service and account flag are shared by all conversations, so each begin sets them anew
  // before it starts its run.
  sysauth::takeClientLocale(request.locale);
  engine_.setService(request.service.c_str());
  engine_.setAccountCheck(request.accountCheck);
  return guarded_.beginAsync(
      request.user,
      [this, done = std::move(done)](InteractiveTextCheck::Step step, std::exception_ptr error) {
        if (!error) {
          try {
            // An exception from the bookkeeping is handed to done as the step's error, so the
            // caller still gets an answer.
            begun(step);
          } catch (...) {
            error = std::current_exception();
          }
        }
        done(std::move(step), error);
      });
}

void RootCoprocessItcPam::begun(InteractiveTextCheck::Step& step) {
  // Negative results are final outcomes and open no session; zero and above are session ids, so 0
  // is a valid one.
  if (step.result < 0) {
    step.result = decided(step.result, step.user);
    return;
  }
  if (sessions_.count(step.result)) {
    // The engine gave out an id it still holds; end that conversation
    // rather than lose track of it.
    engine_.end(step.result);
    PLAT_ASSERT_RAISE(!"inserted");
  }
  Session& s = sessions_[step.result];
  s.expectingContinue = true;
  s.prompt = step.elements;
}

std::unique_ptr<InteractiveTextCheck::Request> RootCoprocessItcPam::proceed(
    int session, const kxexpr::ExpressionSet& answers, Done done) {
  auto it = sessions_.find(session);
  PLAT_ASSERT_RAISE(it != sessions_.end() && it->second.expectingContinue);
  // Cleared before the step starts, so a second proceed is refused meanwhile; only a CONTINUE sets
  // it again, not a decision or an error.
  it->second.expectingContinue = false;
  it->second.prompt.clear();
  return guarded_.proceedAsync(session, answers, std::string(),
                               [this, session, done = std::move(done)](
                                   InteractiveTextCheck::Step step, std::exception_ptr error) {
                                 if (!error) proceeded(session, step);
                                 done(std::move(step), error);
                               });
}

void RootCoprocessItcPam::proceeded(int session, InteractiveTextCheck::Step& step) {
  if (step.result != InteractiveTextCheck::CONTINUE) {
    step.result = decided(step.result, step.user);
    return;
  }
  // Ended meanwhile, the step would have been dropped.
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return;
  it->second.expectingContinue = true;
  it->second.prompt = step.elements;
}

void RootCoprocessItcPam::end(int session) {
  auto it = sessions_.find(session);
  if (it == sessions_.end()) {
    vlog.error("ItcPamEnd: no conversation %d", session);
    return;
  }
  sessions_.erase(it);
  engine_.end(session);
}

int RootCoprocessItcPam::waitingPromptSize(int session) {
  auto it = sessions_.find(session);
  // -1 means unknown or not waiting, while 0 is a waiting prompt without elements.
  if (it == sessions_.end() || !it->second.expectingContinue) return -1;
  return int(it->second.prompt.size());
}

}  // namespace intText
