#pragma once

// The join token a user gives to -joincloud: the token text itself, or the
// name of a file holding either a JSON object with "token" (and perhaps an
// "expires" time) or the bare token. The token admits the server to one
// cloud team; it is a secret until used and is never logged.

#include "plat/String.h"

namespace hostedremoteaccess {

inline constexpr int kJoinTokenFileMax = 1048576;

class JoinToken {
 public:
  // An argument naming an existing path is read as a token file; an invalid
  // or expired file raises plat::Exception with the localised
  // "hostedremoteaccess_joincloud_tokeninvalid". Any other argument is the
  // token as given.
  explicit JoinToken(const char* argument);
  ~JoinToken();
  JoinToken(const JoinToken&) = delete;
  JoinToken& operator=(const JoinToken&) = delete;

  // The token of a token file's contents; raises as the constructor.
  static plat::String fromFileContents(const unsigned char* data, int length);

  const char* token() const { return token_.str(); }
  // The team the token is for ("sub" of its claims); null when the token is
  // no JSON web token or names none. Never raises.
  plat::String subject() const;

 private:
  plat::String token_;
};

}  // namespace hostedremoteaccess
