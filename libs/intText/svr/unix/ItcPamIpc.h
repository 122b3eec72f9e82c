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

#include <deque>
#include <memory>
#include <string>

#include "intText/UiElementReader.h"
#include "intText/svr/unix/InteractiveTextCheck.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"

namespace intText {

class ItcPamIpc : public InteractiveTextCheck, private io::MsgIpc::Reader {
 public:
  // channel: not owned; outlives this. The event loop reads its replies.
  ItcPamIpc(io::MsgIpc* channel, const char* service, bool accountCheck);
  ~ItcPamIpc() override;

  void end(int handle) override;
  // The request goes out at once; the reply, read by the channel from the
  // event loop, ends the step. The far end answers in the order it was
  // asked, so a dropped step keeps its place until its reply. A channel
  // that loses its connection ends every step under way with the
  // end-of-stream error.
  std::unique_ptr<Request> beginAsync(const std::string& user, Done done) override;
  std::unique_ptr<Request> proceedAsync(int handle, const kxexpr::ExpressionSet& answers,
                                        const std::string& user, Done done) override;

  void setService(const char* service) { service_ = service ? service : ""; }
  const std::string& service() const { return service_; }
  void setAccountCheck(bool check) { accountCheck_ = check; }
  bool accountCheck() const { return accountCheck_; }

  static constexpr int kMaxUser = 1024;
  static constexpr int kMaxError = 1024;
  static constexpr int kMaxExpression = 8192;

 private:
  // One request sent; its reply still to come.
  struct Pending {
    Step step;
    std::exception_ptr error;
    Done done;  // null once dropped
  };
  class AsyncStep;

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  // Reads a reply into the fields below; raises for one that breaks the
  // protocol.
  void readReply(const char* name, rdr::InStream& in);
  void attached(io::MsgIpc* ipc) override;
  void ipcDestroyed(io::MsgIpc* ipc) override;
  std::shared_ptr<Pending> sendBegin(const std::string& user);
  std::shared_ptr<Pending> sendContinue(int handle, const kxexpr::ExpressionSet& answers);
  // The parsed reply as a step, or the exception it means.
  void makeStep(Pending& p);
  int takeResult(std::string& user, UiElementList& elements, std::string& expression);
  // Ends every step under way with e.
  void failAll(const plat::Exception& e);
  io::MsgIpc& channel();

  std::string service_;
  bool accountCheck_;
  int result_ = GENERAL_FAILURE;
  int closeCode_ = 0;
  std::string errorText_;
  std::string errorType_;
  std::string verifiedUser_;
  std::string expression_;
  UiElementReader reader_;
  // Where the reply being read has got to.
  enum Part { kHead, kPrompt, kExpression };
  Part part_ = kHead;
  int prompted_ = 0;  // the result of a reply with a prompt
  std::deque<std::shared_ptr<Pending>> pending_;
};

}  // namespace intText
