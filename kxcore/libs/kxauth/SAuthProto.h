#pragma once

namespace kxauth {

// The method negotiation of one connection (generations 5 and 6): offers
// methods, reads the viewer's choice and the method exchanges, and hands
// the session of the first complete flow to its callback.
class SAuthProto {
 public:
  virtual ~SAuthProto() = default;
  // Offers the first methods (message 6).
  virtual void start() = 0;
  // Reads the body of one message of the type (7 or 24); false when more
  // data is needed (the call is repeated from the same checkpoint).
  virtual bool processMsg(int type) = 0;
};

}  // namespace kxauth
