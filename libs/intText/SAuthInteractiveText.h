#pragma once

// Authentication method 2, "InteractiveText": carries a dialogue between a
// verifier and the viewer. The verifier composes prompts, the method sends
// them in messages 24, checks the viewer's answer sets against them and
// hands them to the verifier, and finally passes the verifier's session to
// the connection or closes it with the refusal.
//
// Messages 24 (big-endian; text32 is a u32 length and the bytes):
//   server: u8 0, the element list, the completion expression text32 (at
//           most 8192 bytes), u8 multi-line hint      -- a prompt
//   server: u8 1                                      -- the dialogue ended
//   viewer: an answer set, nothing before it          -- answers to a prompt

#include <map>
#include <memory>
#include <string>

#include "intText/InteractiveTextVerifier.h"
#include "intText/UiElement.h"
#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactory.h"
#include "kxexpr/ExpressionSet.h"
#include "plat/DeleteGuard.h"
#include "plat/SharedPtr.h"

namespace intText {

// The elements of a prompt by identifier; of a repeated identifier the
// first element.
using UiElementMap = std::map<std::string, plat::SharedPtr<UiElement>>;

// Checks that the answers fit the prompt: every element but a message has
// an answer of its kind in range, a message has none, and no answer names
// an identifier the prompt lacks. plat::ProtocolError otherwise.
void checkResponses(const UiElementMap& elements, const kxexpr::ExpressionSet& answers);

class SAuthInteractiveText : public kxauth::SAuth, private InteractiveTextVerifierCallback {
 public:
  static constexpr int kMaxExpression = 8192;

  // conn, verifier: not owned; outlive this.
  SAuthInteractiveText(kxauth::SConn* conn, InteractiveTextVerifier* verifier);
  // Ends conn's dialogue at the verifier, in whatever state it is.
  ~SAuthInteractiveText() override;

  void start() override;
  bool processMsg() override;

 private:
  // InteractiveTextVerifierCallback. Both may come at once from start or
  // processMsg, or later from the event loop; either may end in the
  // connection destroying this method.
  void prompt(const UiElementList& elements, const char* expression, bool multiLine) override;
  void result(std::unique_ptr<kxauth::SSessionWithPerms> session,
              const rfb::ConnClose* refusal) override;

  // Closes the connection for e, or rethrows it when a call of ours is on
  // the stack. Static: the method may be gone by then.
  static void callbackFailed(kxauth::SConn* conn, bool inOurCall, const plat::Exception& e);

  InteractiveTextVerifier* verifier_;  // not owned; the registry
  bool prompting = false;
  UiElementMap elements_;
  kxexpr::ExpressionSet answers_;
  // Watched by start and processMsg: a failure inside a callback travels
  // up through them to the framework instead of closing the connection
  // from below it, and they learn when the method went meanwhile.
  plat::DeleteGuard deleteGuard_;
};

// Registers under method 2 for its lifetime. Offered only on connections
// that carry method messages.
class SAuthInteractiveTextFactory : public kxauth::SAuthFactory {
 public:
  // mgr, verifier: not owned; outlive this and the methods it makes.
  SAuthInteractiveTextFactory(kxauth::SAuthFactoryMgr* mgr, InteractiveTextVerifier* verifier);
  ~SAuthInteractiveTextFactory() override;

  kxauth::SAuth* create(uint32_t method, kxauth::SConn* conn, int dataLength,
                        const uint8_t* data) override;
  // Writes no data.
  bool writeOffer(uint32_t method, kxauth::SConn* conn, rdr::OutStream& os) override;

 private:
  InteractiveTextVerifier* verifier_;  // not owned
};

}  // namespace intText
