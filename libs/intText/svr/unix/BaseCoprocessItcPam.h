#pragma once

// The coprocess's side of the interactive PAM conversation: readers of
// "ItcPamBegin" (user text32 (1024), Locale text8, PAM service text8,
// account check u8), "ItcPamContinue" (session u32, the answers to the
// prompt the session waits on) and "ItcPamEnd" (session u32, no reply).
// Begin and Continue are answered with "<request>Result": s32 result, then
// a prompt and its text32 (8192) for 0 or more, the account name for -1,
// nothing for -2, message, type (and close code for -3) for -3 and -4. A
// request that cannot be read, or that names no waiting session, is
// answered with -4, and the channel serves on.

#include <string>

#include "intText/UiElement.h"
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

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  static constexpr int kMaxUser = 1024;
  static constexpr int kMaxError = 1024;
  static constexpr int kMaxText = 8192;

 protected:
  // Each returns the result of the reply; the account name in user, the
  // prompt and its text in prompt and text; raises to fail (rfb::ConnClose
  // for -3, any other plat::Exception for -4).
  virtual int begin(const BeginRequest& request, std::string& user, UiElementList& prompt,
                    std::string& text) = 0;
  virtual int proceed(int session, const kxexpr::ExpressionSet& answers, std::string& user,
                      UiElementList& prompt, std::string& text) = 0;
  virtual void end(int session) = 0;
  // How many elements the prompt that session waits on has; -1 when no
  // such session waits for answers.
  virtual int waitingPromptSize(int session) = 0;

 private:
  void answerBegin(rdr::InStream& in, io::MsgIpc* channel);
  void answerContinue(rdr::InStream& in, io::MsgIpc* channel);
  void endSession(rdr::InStream& in);
};

}  // namespace intText
