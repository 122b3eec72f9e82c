#pragma once

#include <stdint.h>

#include <optional>
#include <span>

#include "plat/String.h"

namespace intText {

// A view of one received datagram; the bytes stay owned by the socket. The
// header fields are filled when the datagram has at least 20 bytes; valid
// is set by RadiusReply::check.
struct RadiusReply {
  RadiusReply(const unsigned char* data, int size);

  // Value of the first attribute of that type within Length.
  std::optional<std::span<const unsigned char>> findAttribute(int type) const;
  std::optional<std::span<const unsigned char>> state() const { return findAttribute(24); }
  // Every Reply-Message within Length, UTF-8 repaired, joined by one blank;
  // null when there is none.
  plat::String replyMessage() const;

  // The reply to request (an Access-Request as built, Length bytes) under
  // the shared secret: size, code, identifier, attribute layout, Response
  // Authenticator and, when present, the Message-Authenticator. Without a
  // Message-Authenticator the reply is valid only when requireMessageAuth
  // is false. Sets valid and returns it.
  bool check(std::span<const unsigned char> request, std::span<const unsigned char> secret,
             bool requireMessageAuth);

  static constexpr int kHeaderLen = 20;
  static constexpr int kMaxLen = 4096;

  int size = 0;
  const unsigned char* bytes = nullptr;  // not owned
  // check refused a reply that was right but for its missing
  // Message-Authenticator.
  bool missingMessageAuth = false;
  uint32_t code = 0;
  uint16_t length = 0;
  uint8_t identifier = 0;
  bool valid = false;
};

}  // namespace intText
