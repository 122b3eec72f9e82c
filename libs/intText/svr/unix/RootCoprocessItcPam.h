#pragma once

#include <map>

#include "intText/svr/unix/BaseCoprocessItcPam.h"
#include "intText/svr/unix/ItcPamViaHelper.h"
#include "intText/svr/unix/ItcWithBlacklist.h"

namespace intText {

// The interactive PAM conversations of the session uid, run by the PAM
// program behind the blocklist of that uid. A session lives from a begin
// that returns its id until "ItcPamEnd". The program's answers are waited
// for on the loop.
class RootCoprocessItcPam : public BaseCoprocessItcPam {
 public:
  // channel: not owned; outlives this.
  RootCoprocessItcPam(io::MsgIpc* channel, long uid);
  ~RootCoprocessItcPam() override;

  // Sessions held.
  int sessions() const { return int(sessions_.size()); }

 protected:
  std::unique_ptr<Request> begin(const BeginRequest& request, Done done) override;
  std::unique_ptr<Request> proceed(int session, const kxexpr::ExpressionSet& answers,
                                   Done done) override;
  void end(int session) override;
  int waitingPromptSize(int session) override;

 private:
  struct Session {
    bool expectingContinue = false;
    UiElementList prompt;
  };
  // The outcome written to the log; a name too long for the reply refused.
  int decided(int result, const std::string& user);
  void begun(InteractiveTextCheck::Step& step);
  void proceeded(int session, InteractiveTextCheck::Step& step);

  ItcPamViaHelper engine_;
  ItcWithBlacklist guarded_;
  std::map<int, Session> sessions_;
};

}  // namespace intText
