#pragma once

// The coprocess's side of the interactive PAM conversation: readers of
// "ItcPamBegin" (user text32 (1024), Locale text8, PAM service text8,
// account check u8), "ItcPamContinue" (session u32, the answers to the
// prompt the session waits on) and "ItcPamEnd" (session u32, no reply).
// Begin and Continue are answered with "<request>Result": s32 result, then
// a prompt and its text32 (8192) for 0 or more, the account name for -1,
// nothing for -2, message, type (and close code for -3) for -3 and -4. A
// request that cannot be read, or that names no waiting session, is
// answered with -4, and the channel serves on. Each step waits on the
// coprocess's loop, which serves the other requests meanwhile; replies go
// out in the order asked.

#include <deque>
#include <memory>
#include <string>

#include "intText/UiElement.h"
#include "intText/svr/unix/InteractiveTextCheck.h"
#include "io/MsgIpc.h"

namespace kxexpr {
class ExpressionSet;
}

namespace intText {

class BaseCoprocessItcPam : public io::MsgIpc::Reader {
 public:
  struct BeginRequest {
    std::string user;
    std::string locale;
    std::string service;
    bool accountCheck = true;
  };

  // Registers for the three requests on channel (not owned; outlives this,
  // or tells this through ipcDestroyed).
  explicit BaseCoprocessItcPam(io::MsgIpc* channel);
  ~BaseCoprocessItcPam() override;

  // Starts the step; its reply follows once it and those asked before it
  // have answered.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  static constexpr int kMaxUser = 1024;
  static constexpr int kMaxError = 1024;
  static constexpr int kMaxText = 8192;

 protected:
  using Done = InteractiveTextCheck::Done;
  using Request = InteractiveTextCheck::Request;
  // Each starts a step whose done gives the result of the reply, the
  // account name in user, the prompt and its text in elements and
  // expression, or the failure (rfb::ConnClose for -3, any other
  // plat::Exception for -4), from inside the call or later from the loop
  // while the request lives. A failure raised by the call counts the same.
  virtual std::unique_ptr<Request> begin(const BeginRequest& request, Done done) = 0;
  virtual std::unique_ptr<Request> proceed(int session, const kxexpr::ExpressionSet& answers,
                                           Done done) = 0;
  // Called once no step of session is under way.
  virtual void end(int session) = 0;
  // How many elements the prompt that session waits on has; -1 when no
  // such session waits for answers.
  virtual int waitingPromptSize(int session) = 0;

  // Drops every step under way, unanswered: a subclass calls it before
  // what the steps use goes.
  void cancelAll();

 private:
  struct Answer;
  void answerBegin(rdr::InStream& in);
  void answerContinue(rdr::InStream& in);
  void endSession(rdr::InStream& in);
  void endNow(int session);
  // Queues a for its reply, starting its step when the request was read
  // whole.
  template <typename Start>
  void queue(std::unique_ptr<Answer> answer, bool readWhole, Start start);
  void finish(Answer* a, InteractiveTextCheck::Step step, std::exception_ptr error);
  // Writes the replies ready at the front; from the loop a channel that
  // cannot take them only logs (its next read ends the coprocess).
  void sendReady(bool fromLoop);

  std::deque<std::unique_ptr<Answer>> answers_;  // in the order asked
  Answer* starting_ = nullptr;                   // the one whose step is being started
};

}  // namespace intText
