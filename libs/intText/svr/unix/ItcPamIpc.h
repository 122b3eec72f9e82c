#pragma once

// The stepwise PAM conversation run by the far end of a named-message
// channel: the root coprocess, or a run of the PAM program.
//
//   "ItcPamBegin"     user text32 (cut at 1024), Locale text8, service
//                     text8, account check u8
//   "ItcPamContinue"  handle s32, answer set
//   "ItcPamEnd"       handle s32 (no reply)
//   "ItcPamBeginResult" / "ItcPamContinueResult": result s32, then for
//     -4 and -3 error text32 (1024) and type text8 (-3: close code s32);
//     -1 the verified user text32 (1024); -2 nothing; 0 or more a prompt
//     and its completion expression text32 (8192).

#include <string>

#include "intText/UiElementReader.h"
#include "intText/svr/unix/InteractiveTextCheck.h"
#include "io/MsgIpc.h"

namespace intText {

class ItcPamIpc : public InteractiveTextCheck, private io::MsgIpc::Reader {
 public:
  // channel: not owned; outlives this. resumeAfterWait: the channel is
  // served by the event loop, so it is paused only while a reply is
  // awaited; otherwise it stays paused (a channel without a loop).
  ItcPamIpc(io::MsgIpc* channel, const char* service, bool accountCheck,
            bool resumeAfterWait = true);
  ~ItcPamIpc() override;

  int begin(std::string& user, UiElementList& elements, std::string& expression) override;
  int proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
              UiElementList& elements, std::string& expression) override;
  void end(int handle) override;

  void setService(const char* service) { service_ = service ? service : ""; }
  const std::string& service() const { return service_; }
  void setAccountCheck(bool check) { accountCheck_ = check; }
  bool accountCheck() const { return accountCheck_; }

  static constexpr int kMaxUser = 1024;
  static constexpr int kMaxError = 1024;
  static constexpr int kMaxExpression = 8192;

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  // Blocks until the named reply has been read.
  void waitFor(const char* reply);
  int takeResult(std::string& user, UiElementList& elements, std::string& expression);
  io::MsgIpc& channel();

  std::string service_;
  bool accountCheck_;
  bool resumeAfterWait_;
  int result_ = GENERAL_FAILURE;
  int closeCode_ = 0;
  std::string errorText_;
  std::string errorType_;
  std::string verifiedUser_;
  std::string expression_;
  UiElementReader reader_;
};

}  // namespace intText
