#pragma once

#include "plat/Exception.h"
#include "plat/String.h"

namespace rfb {

// The reason a connection ends: the (normally already localised) text, a
// short type word and a code of flag bits. Defined in this header alone:
// the authentication framework, which this library links, raises it too.
class ConnClose : public plat::Exception {
 public:
  // Flags of the code.
  static constexpr int kPeerFlag1 = 1;   // travels in the generation-4+ close message
  static constexpr int kPeerFlag2 = 2;   // the same
  static constexpr int kTellPeer = 4;    // write a failure or close message
  static constexpr int kShowReason = 8;  // the specific text may be shown to the peer
  static constexpr int kFromPeer = 16;   // the peer gave this reason
  // A refusal the viewer must see (1|4|8), and a close it is not told of (1|2).
  static constexpr int kCodeRefusal = 13;
  static constexpr int kCodeSilent = 3;

  // Empty message and type, code 0, no text.
  ConnClose() noexcept = default;
  // message: copied whole into text and cut into the exception's message;
  // null counts as empty.
  ConnClose(const char* message, const char* type, int code) : code_(code), text_(message) {
    setMessage(message ? message : "");
    setType(type ? type : "");
  }
  ConnClose(const ConnClose& other) = default;
  ConnClose& operator=(const ConnClose& other) = default;
  ~ConnClose() override = default;

  int code() const { return code_; }
  // The whole text for the peer; null when none was given.
  const char* text() const { return text_.get(); }
  // The text, else the message.
  const char* peerText() const { return text_.isNull() ? message() : text_.get(); }

 private:
  int code_ = 0;
  plat::String text_;
};

// The desktop is in use or a query is pending.
class ServerInUse : public ConnClose {
 public:
  explicit ServerInUse(const char* message) : ConnClose(message, "ServerInUse", kCodeRefusal) {}
};

}  // namespace rfb
