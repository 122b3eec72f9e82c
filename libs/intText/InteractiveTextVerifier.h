#pragma once

// The interface between the interactive-text method and the verifiers
// behind it (system accounts through PAM, RADIUS, Duo): the verifier asks,
// the method carries the question to the viewer and the answers back.

#include <memory>

#include "intText/UiElement.h"

namespace kxauth {
class SConn;
class SSessionWithPerms;
}  // namespace kxauth

namespace kxexpr {
class ExpressionSet;
}

namespace rfb {
class ConnClose;
}

namespace intText {

// What a verifier reports to the method, at once from begin or respond, or
// later from the event loop (a network reply, a timer).
class InteractiveTextVerifierCallback {
 public:
  virtual ~InteractiveTextVerifierCallback() = default;
  // The next question. expression: over the element identifiers, when the
  // answers are complete (relayed, never evaluated); multiLine: the prompt
  // shows text with line breaks.
  virtual void prompt(const UiElementList& elements, const char* expression, bool multiLine) = 0;
  // The decision. session: the authenticated session, handed over; null
  // refuses, with refusal (copied) or, when that is null too, the standard
  // failed-login refusal.
  virtual void result(std::unique_ptr<kxauth::SSessionWithPerms> session,
                      const rfb::ConnClose* refusal) = 0;
};

// One verifier object per process, one dialogue per connection; the
// connection is the key of the verifier's per-connection state.
class InteractiveTextVerifier {
 public:
  virtual ~InteractiveTextVerifier() = default;
  // Starts the dialogue of conn; callback: not owned, valid until end(conn).
  virtual void begin(kxauth::SConn* conn, InteractiveTextVerifierCallback* callback) = 0;
  // The viewer's answers to the last prompt, already checked against it;
  // the verifier may take them over.
  virtual void respond(kxauth::SConn* conn, kxexpr::ExpressionSet& answers) = 0;
  // Forgets conn's dialogue, whatever its state; nothing for an unknown one.
  virtual void end(kxauth::SConn* conn) = 0;
};

}  // namespace intText
