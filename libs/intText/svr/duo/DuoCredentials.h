#pragma once

// The keys and host of Duo's Auth API from the text of DuoCredentials, a
// URI "https://<integration key>:<secret key>@<API host>". Read here rather
// than with the general URI reader, which leaves copies of its input in
// freed memory: every copy of a key made here is wiped.

#include <string>

#include "plat/String.h"

namespace intText {

struct DuoCredentials {
  DuoCredentials() = default;
  DuoCredentials(const DuoCredentials&) = delete;
  DuoCredentials& operator=(const DuoCredentials&) = delete;
  // Wipes both keys.
  ~DuoCredentials();

  // [scheme "://"] user ":" password "@" host, optionally followed by "/",
  // "?" or "#" and anything. User and password are percent-decoded; the
  // host (a port included when written) is lower-cased. False, with every
  // field empty, for a text without user, password or host, or one that
  // does not parse (a bad escape, two colons in the user part, an open
  // bracket).
  bool read(const char* text);
  void clear();

  plat::String integrationKey;
  plat::String secretKey;
  std::string host;
};

}  // namespace intText
