#pragma once

// STUN (RFC 5389) and TURN (RFC 5766) messages with the ACCESS-TOKEN of
// RFC 7635, for a client: requests are written, responses and indications
// parsed and checked.
//
// Design notes
// - A message is one record both for building and as the result of parsing.
//   Byte strings of its attributes are not owned: they point into the
//   caller's texts and keys when building, into the received datagram when
//   parsed, so a parsed message is usable only while its datagram lives.
// - Parsing never throws and never asserts on the datagram: every check of
//   outside bytes refuses; valid says whether all of them passed. A success
//   response is accepted only with a MESSAGE-INTEGRITY that verifies with
//   the caller's key. Attributes after MESSAGE-INTEGRITY are never read.
// - Writing asserts on what only our own code can get wrong: an attribute
//   type outside the table of StunAttribute, an address of another family.
// - The key is used as given: no long-term key is derived, no REALM or
//   NONCE written, no FINGERPRINT written or checked.

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/IpInfo.h"
#include "plat/SmallVector.h"
#include "plat/String.h"

namespace plat {
class LogSrc;
}

namespace hosted {

class StunWriter;

// The methods the codec names.
inline constexpr unsigned kStunBinding = 1;
inline constexpr unsigned kStunAllocate = 3;
inline constexpr unsigned kStunRefresh = 4;
inline constexpr unsigned kStunSend = 6;
inline constexpr unsigned kStunData = 7;
inline constexpr unsigned kStunCreatePermission = 8;
inline constexpr unsigned kStunChannelBind = 9;

// "Binding" ... "ChannelBind"; any other "<unknown method %x>".
plat::String stunMethodName(unsigned method);

// One attribute: its type and what its type holds.
struct StunAttribute {
  static constexpr uint16_t kUsername = 0x0006;
  static constexpr uint16_t kMessageIntegrity = 0x0008;
  static constexpr uint16_t kErrorCode = 0x0009;
  static constexpr uint16_t kUnknownAttributes = 0x000A;
  static constexpr uint16_t kChannelNumber = 0x000C;
  static constexpr uint16_t kLifetime = 0x000D;
  static constexpr uint16_t kXorPeerAddress = 0x0012;
  static constexpr uint16_t kData = 0x0013;
  static constexpr uint16_t kXorRelayedAddress = 0x0016;
  static constexpr uint16_t kRequestedTransport = 0x0019;
  static constexpr uint16_t kDontFragment = 0x001A;
  static constexpr uint16_t kAccessToken = 0x001B;
  static constexpr uint16_t kXorMappedAddress = 0x0020;
  static constexpr uint16_t kSoftware = 0x8022;

  // Address families as the XOR address attributes carry them.
  static constexpr int kIpv4 = 1;
  static constexpr int kIpv6 = 2;

  // For building. bytes (and types) are not owned and must outlive the
  // writing.
  // USERNAME, DATA, ACCESS-TOKEN, SOFTWARE.
  static StunAttribute ofBytes(uint16_t type, const void* bytes, int length);
  // MESSAGE-INTEGRITY, DONT-FRAGMENT.
  static StunAttribute ofType(uint16_t type) { return StunAttribute{type}; }
  // code: class digit * 100 + number.
  static StunAttribute ofErrorCode(int code, const char* reason, int reasonLength);
  // UNKNOWN-ATTRIBUTES.
  static StunAttribute ofUnknownAttributes(const uint16_t* types, int count);
  // CHANNEL-NUMBER, LIFETIME, REQUESTED-TRANSPORT.
  static StunAttribute ofNumber(uint16_t type, uint32_t value);
  // XOR-PEER-ADDRESS, XOR-RELAYED-ADDRESS, XOR-MAPPED-ADDRESS; an IPv4 or
  // IPv6 address.
  static StunAttribute ofAddress(uint16_t type, const io::IpInfo& address);

  // The address of an XOR address attribute: 4 bytes for IPv4, else 16.
  io::IpInfo address() const;
  // The i-th type of UNKNOWN-ATTRIBUTES, i < count.
  uint16_t unknownType(int i) const;

  uint16_t type = 0;
  // USERNAME, DATA, SOFTWARE, ACCESS-TOKEN (building only), the reason of
  // ERROR-CODE; the types of a parsed UNKNOWN-ATTRIBUTES as they came, two
  // big-endian bytes each. Not owned.
  const unsigned char* bytes = nullptr;
  int length = 0;
  int code = 0;                     // ERROR-CODE
  uint32_t number = 0;              // CHANNEL-NUMBER, LIFETIME, REQUESTED-TRANSPORT
  int count = 0;                    // UNKNOWN-ATTRIBUTES
  const uint16_t* types = nullptr;  // UNKNOWN-ATTRIBUTES when building; not owned
  int family = 0;                   // kIpv4 or kIpv6
  uint16_t port = 0;                // in clear
  unsigned char addr[16] = {};      // in clear
};

class StunMessage {
 public:
  enum Class { Request = 0, Indication = 1, SuccessResponse = 2, ErrorResponse = 3 };

  static constexpr int kHeaderLength = 20;
  static constexpr uint32_t kMagicCookie = 0x2112A442;
  static constexpr int kIntegrityLength = 20;

  // One entry of matchAttributes: the type looked for, whether it may be
  // missing, and the first attribute of that type (output).
  struct Expected {
    uint16_t type;
    bool optional;
    const StunAttribute* found = nullptr;
  };

  // Appends the message to out. The key is used only when the list holds
  // MESSAGE-INTEGRITY. Raises rdr::OutStreamFull past the writer's end.
  void write(StunWriter& out, int keyLength, const void* key) const;
  // Fills the message from one datagram and returns valid. Without a key
  // (keyLength 0) MESSAGE-INTEGRITY is not verified and only indications and
  // error responses can be valid. Never throws.
  bool parse(int length, const void* datagram, int keyLength, const void* key);

  // Whether the attributes fit the list: each one's type is expected, or
  // comprehension-optional (0x8000 and above); every entry that is not
  // optional found. Fills found with the first of each type.
  bool matchAttributes(std::span<Expected> expected) const;
  // For an error response only: logs "Received %s error (code=%d)" at level
  // 0 and returns true when it is well formed, else logs "Invalid %s error
  // response" at level 100 and returns false.
  bool logErrorResponse(plat::LogSrc& log) const;
  // Logs the message and every attribute at level, when the source admits
  // it. Values of MESSAGE-INTEGRITY, ACCESS-TOKEN and DATA are never logged.
  void dump(plat::LogSrc& log, int level, const char* prefix) const;

  unsigned method = 0;  // 12 bits
  Class clazz = Request;
  unsigned char transactionId[12] = {};
  plat::SmallVector<StunAttribute, 8> attributes;
  bool valid = false;
};

}  // namespace hosted
