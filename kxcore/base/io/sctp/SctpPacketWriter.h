#pragma once

// One packet of the datagram transport being built: the 12-byte common
// header (source port, destination port, verification tag, checksum) and
// the chunks after it, in a 1500-byte buffer whose usable end is set per
// packet. Writing past that end raises rdr::OutStreamFull "OutStream full".

#include <cstdint>

#include "io/Dgram.h"
#include "rdr/FixedMemOutStream.h"

namespace io {

constexpr int kSctpMaxPacket = 1500;
constexpr int kSctpCommonHeader = 12;

class SctpPacketWriter : public rdr::FixedMemOutStream {
 public:
  // size: the usable end; outside 1 to 1500 it is 1500.
  explicit SctpPacketWriter(int size = kSctpMaxPacket);
  SctpPacketWriter(const SctpPacketWriter&) = delete;
  SctpPacketWriter& operator=(const SctpPacketWriter&) = delete;

  // Empties the packet for a new usable end (as the constructor).
  void reset(int size);
  void writeCommonHeader(uint16_t sourcePort, uint16_t destinationPort, uint32_t tag);
  // Writes the CRC32c into the header; call once the last chunk is in.
  // Our own receivers ignore it, but standard stacks (usrsctp, the
  // kernel's) drop a packet whose checksum is wrong and tshark flags it:
  // the real value is what lets them talk to us.
  void finish();

  // Takes n bytes into the packet without copying them yet: they are read
  // where they are when the packet is sent in pieces, or copied in when its
  // bytes are asked for. A queued chunk's payload so goes to the socket
  // without a pass through the packet. One borrowed range per packet (a
  // second is copied); it must not change or move until then.
  void writeBorrowed(const void* data, int n);
  // Sets flag bits of the chunk that starts at chunkAt (its header is in
  // the packet's own buffer); finish again if it was finished.
  void setChunkFlag(int chunkAt, uint8_t flag) { buffer_[chunkAt + 1] |= flag; }
  // The whole packet in one buffer (copying in what is borrowed).
  const unsigned char* bytes() const;
  // The packet as the pieces of a gathering send: at most three, their
  // count returned.
  int pieces(DgramBuf out[3]) const;
  int size() const { return int(ptr - start); }
  // Bytes still free before the usable end.
  int room() { return spaceAvailable(); }
  // Raises rdr::OutStreamFull unless n bytes fit, so that a chunk is either
  // written whole or not at all.
  void need(int n);

 private:
  unsigned char buffer_[kSctpMaxPacket];
  // The borrowed range and where it lies in the packet; null once copied.
  mutable const unsigned char* borrowed_ = nullptr;
  int borrowedAt_ = 0;
  int borrowedLength_ = 0;
};

// What a receiver makes of a datagram.
enum class SctpPacketCheck {
  Ok,
  NotSctp,      // shorter than the common header
  BadChecksum,  // a non-zero checksum that does not match
};
// A checksum of 0 is accepted: peers that write none send 0.
SctpPacketCheck checkSctpPacket(const unsigned char* bytes, int length);

// Walks the chunks of a packet from offset 12. A chunk whose length is
// below 4 or runs past the packet ends the walk, and malformed() tells.
class SctpChunkWalker {
 public:
  SctpChunkWalker(const unsigned char* packet, int length);
  bool done() const { return chunk_ == nullptr; }
  bool malformed() const { return malformed_; }
  const unsigned char* chunk() const { return chunk_; }
  uint8_t type() const { return chunk_[0]; }
  uint8_t flags() const { return chunk_[1]; }
  // Declared length, without padding; all of it lies inside the packet.
  int chunkLength() const { return length_; }
  void next();

 private:
  void load();

  const unsigned char* packet_;  // not owned
  int size_;
  int offset_;
  const unsigned char* chunk_ = nullptr;
  int length_ = 0;
  bool malformed_ = false;
};

}  // namespace io
