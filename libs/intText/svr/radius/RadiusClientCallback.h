#pragma once

namespace plat {
class Exception;
}

namespace intText {

// What the owner of a RadiusClient hears: exactly one call per exchange, on
// the client's thread. The owner may delete the client inside any of them.
class RadiusClientCallback {
 public:
  // An Access-Challenge; text is its Reply-Message (null when none). The
  // client keeps the State for the next start().
  virtual void handleChallenge(const char* text) = 0;
  // Access-Accept (accepted) or Access-Reject with its Reply-Message.
  virtual void handleResult(bool accepted, const char* text) = 0;
  // Every server timed out, or the last one failed to resolve or send.
  virtual void handleError(const plat::Exception& e) = 0;
  virtual ~RadiusClientCallback();
};

}  // namespace intText
