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

RootCoprocessItcPam::~RootCoprocessItcPam() = default;

int RootCoprocessItcPam::decided(int result, const std::string& user) {
  if (result == InteractiveTextCheck::SUCCESS && user.size() > size_t(kMaxUser)) result = InteractiveTextCheck::FAILURE;
  if (result == InteractiveTextCheck::SUCCESS) vlog.status("user %s authenticated", user.c_str());
  if (result == InteractiveTextCheck::FAILURE) vlog.status("authentication failure");
  return result;
}

int RootCoprocessItcPam::begin(const BeginRequest& request, std::string& user,
                               UiElementList& prompt, std::string& text) {
  sysauth::takeClientLocale(request.locale);
  engine_.setService(request.service.c_str());
  engine_.setAccountCheck(request.accountCheck);
  user = request.user;
  int result = guarded_.begin(user, prompt, text);
  if (result < 0) return decided(result, user);
  if (sessions_.count(result)) {
    // The engine gave out an id it still holds; end that conversation
    // rather than lose track of it.
    engine_.end(result);
    PLAT_ASSERT_RAISE(!"inserted");
  }
  Session& s = sessions_[result];
  s.expectingContinue = true;
  s.prompt = prompt;
  return result;
}

int RootCoprocessItcPam::proceed(int session, const kxexpr::ExpressionSet& answers,
                                 std::string& user, UiElementList& prompt, std::string& text) {
  auto it = sessions_.find(session);
  PLAT_ASSERT_RAISE(it != sessions_.end() && it->second.expectingContinue);
  it->second.expectingContinue = false;
  it->second.prompt.clear();
  int result = guarded_.proceed(session, answers, user, prompt, text);
  if (result == InteractiveTextCheck::CONTINUE) {
    it->second.expectingContinue = true;
    it->second.prompt = prompt;
    return result;
  }
  return decided(result, user);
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
  if (it == sessions_.end() || !it->second.expectingContinue) return -1;
  return int(it->second.prompt.size());
}

}  // namespace intText
