#pragma once

#include <map>

#include "intText/svr/unix/BaseCoprocessItcPam.h"
#include "intText/svr/unix/ItcPamViaHelper.h"
#include "intText/svr/unix/ItcWithBlacklist.h"

namespace intText {

// The interactive PAM conversations of the session uid, run by the PAM
// program behind the blocklist of that uid. A session lives from a begin
// that returns its id until "ItcPamEnd".
class RootCoprocessItcPam : public BaseCoprocessItcPam {
 public:
  // channel: not owned; outlives this.
  RootCoprocessItcPam(io::MsgIpc* channel, long uid);
  ~RootCoprocessItcPam() override;

  // Sessions held.
  int sessions() const { return int(sessions_.size()); }

 protected:
  int begin(const BeginRequest& request, std::string& user, UiElementList& prompt,
            std::string& text) override;
  int proceed(int session, const kxexpr::ExpressionSet& answers, std::string& user,
              UiElementList& prompt, std::string& text) override;
  void end(int session) override;
  int waitingPromptSize(int session) override;

 private:
  struct Session {
    bool expectingContinue = false;
    UiElementList prompt;
  };
  // The outcome written to the log; a name too long for the reply refused.
  int decided(int result, const std::string& user);

  ItcPamViaHelper engine_;
  ItcWithBlacklist guarded_;
  std::map<int, Session> sessions_;
};

}  // namespace intText
