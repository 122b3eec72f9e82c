#pragma once

// The cloud credentials of a joined server: its cloud identifier and
// secret, its team, and the principal with which it signs on to the hosted
// services. The two secrets are wiped when a record (or any copy of it) is
// destroyed or overwritten; they are never logged.

#include <cstdint>
#include <utility>

#include "hosted/Bed.h"
#include "hostedremoteaccess/CloudTeam.h"
#include "http/HttpClient.h"
#include "plat/String.h"

namespace hostedremoteaccess {

struct SCredentialsData {
  SCredentialsData() = default;
  SCredentialsData(const SCredentialsData&) = default;
  SCredentialsData(SCredentialsData&&) noexcept = default;
  SCredentialsData& operator=(const SCredentialsData&) = default;
  SCredentialsData& operator=(SCredentialsData&&) noexcept;
  ~SCredentialsData();

  CloudTeam team;
  plat::String serverId;
  plat::String serverName;
  plat::String serverSecret;
  plat::String principal;
  plat::String principalPassword;
  int64_t renewFrom = -1;        // system time; -1: none given
  int64_t lastRenewalTime = 0;   // system time; 0: never tried

  bool isJoined() const { return !principal.isNull(); }

  // The stored form: a map of the present fields.
  hosted::BedPtr toBed() const;
  // A stored record must be complete: an incomplete one raises
  // plat::AssertionFail (thrown, not fatal); a key of another kind raises
  // "Unexpected BED type".
  static SCredentialsData fromBed(const hosted::BedValue& value);
};

// The directory's answer to a registration or renewal, and whether it asks
// for a new principal. clockOffset (100-ns units) moves "renewFrom" onto the
// local clock. Raises the JSON reader's exceptions for a missing required
// member or one of the wrong kind.
std::pair<SCredentialsData, bool> parseCredentialsReply(const http::HttpBody& body,
                                                        const char* contentType,
                                                        int64_t clockOffset);

}  // namespace hostedremoteaccess
