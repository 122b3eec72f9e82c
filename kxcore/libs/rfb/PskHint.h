#pragma once

#include <cstdint>
#include <vector>

#include "plat/MBuf.h"
#include "plat/String.h"
#include "rfb/SecNums.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

// One hint of a viewer's cipher-suite offer, naming a pre-shared key the
// viewer holds. On the wire: u8 type length and type, u16 hint length and
// hint, then the suites the hint is meant for (u16 count, u16 each).
struct PskHint {
  static constexpr int kMaxTypeBytes = 31;

  PskHint();
  ~PskHint();
  PskHint(const PskHint&) = default;
  PskHint& operator=(const PskHint&) = default;
  PskHint(PskHint&&) noexcept = default;
  PskHint& operator=(PskHint&&) noexcept = default;

  // A type longer than kMaxTypeBytes is cut on a UTF-8 character boundary.
  void read(rdr::InStream& is);
  void write(rdr::OutStream& os) const;
  // Stores text as read would: cut to kMaxTypeBytes on a character boundary.
  void setHintType(const char* text);

  plat::String hintType;
  plat::MBuf<uint8_t> hint;  // secure
  rfb::SecNums suites;
};

// The hints of one offer, in the viewer's order; u16 count on the wire.
class PskHintList : public std::vector<PskHint> {
 public:
  // More hints, or more suites in one hint, than the suites that take a
  // pre-shared key could use are refused before anything is stored.
  static constexpr int kMaxHints = 32;
  static constexpr int kMaxHintSuites = 64;

  // Appends the hints read. Resumable: when the input runs out part-way,
  // the hints and hint bytes read so far stay here, the stream's checkpoint
  // is moved past them, and the next call on the same stream goes on where
  // this one stopped. "too many PSK hints" / "too many suites in a PSK
  // hint" beyond the bounds above.
  void read(rdr::InStream& is);
  // Plainly a caller error with 65536 or more hints.
  void write(rdr::OutStream& os) const;
  // A copy of every hint meant for suite, in the same order.
  PskHintList forSuite(uint32_t suite) const;

 private:
  enum ReadPhase { kCount, kTypeAndLength, kHintBytes, kSuites };
  ReadPhase phase_ = kCount;
  int toRead_ = 0;     // hints still to read
  int hintBytes_ = 0;  // bytes of the hint being read
  int hintGot_ = 0;    // of which read
  PskHint partial_;
};

// The negotiation transcript both sides feed into their key confirmation:
// u32 client major and minor, the client's suite list as offered, u8 order
// flag (0 or 1), the hint list as written, u32 major and minor of the
// version the server offered, u16 chosen suite. Marked secure.
plat::MBuf<uint8_t> writeNegotiationTranscript(int clientMajor, int clientMinor,
                                               const rfb::SecNums& clientSuites, bool clientOrder,
                                               const PskHintList& hints, int serverMajor,
                                               int serverMinor, uint32_t suite);

}  // namespace rfb
