#pragma once

// Writers and readers of the datagram transport's chunks. Writers append
// one whole chunk (padded to four) to a packet, or raise rdr::OutStreamFull
// and write nothing. Readers take a chunk's first byte and its declared
// length (all inside the packet, see SctpChunkWalker) and return false for
// an invalid chunk; they never raise.

#include <cstdint>
#include <vector>

#include "io/TsnRangeSet.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class SctpPacketWriter;

enum SctpChunkType : uint8_t {
  kSctpData = 0,
  kSctpInit = 1,
  kSctpInitAck = 2,
  kSctpSack = 3,
  kSctpHeartbeat = 4,
  kSctpHeartbeatAck = 5,
  kSctpAbort = 6,
  kSctpShutdown = 7,
  kSctpShutdownAck = 8,
  kSctpError = 9,
  kSctpCookieEcho = 10,
  kSctpCookieAck = 11,
  kSctpShutdownComplete = 14,
  kSctpPad = 132,
};

// DATA flags.
constexpr uint8_t kSctpFlagE = 0x01;
constexpr uint8_t kSctpFlagB = 0x02;
constexpr uint8_t kSctpFlagU = 0x04;
constexpr uint8_t kSctpFlagI = 0x08;

// User data of one DATA chunk; a larger chunk is invalid.
constexpr int kSctpMaxUserData = 1500;

// One whole message as queued and saved.
struct SctpDataChunk {
  uint8_t data[kSctpMaxUserData];
  uint32_t length;
  uint32_t tsn;
  uint16_t ssn;
  uint16_t streamId;
};

// What a DATA chunk carries; payload points into the chunk.
struct SctpDataFields {
  uint8_t flags;
  uint32_t tsn;
  uint16_t streamId;
  uint16_t ssn;  // 0 when U is set
  uint32_t ppid;
  const uint8_t* payload;
  int payloadLength;
};

// The fixed value of INIT and INIT ACK.
struct SctpInitFields {
  uint32_t initiateTag;
  uint32_t rwnd;
  uint16_t outStreams;
  uint16_t inStreams;
  uint32_t initialTsn;
};

// B and E are always set: every chunk is one whole message.
void writeDataChunk(SctpPacketWriter& packet, bool unordered, bool immediate, uint32_t tsn,
                    uint16_t streamId, uint16_t ssn, const uint8_t* data, int length);
// The same for a chunk of the send queue, whose payload the packet borrows
// (SctpPacketWriter::writeBorrowed): the chunk must not change or move
// until the packet has been sent.
void writeQueuedDataChunk(SctpPacketWriter& packet, bool unordered, bool immediate, uint32_t tsn,
                          uint16_t streamId, uint16_t ssn, const SctpDataChunk& queued);
// targetSize: the size the packet is padded to with a PAD parameter (0:
// none).
void writeInitChunk(SctpPacketWriter& packet, uint32_t tag, uint32_t rwnd, uint16_t outStreams,
                    uint16_t inStreams, uint32_t initialTsn, int targetSize);
void writeInitAckChunk(SctpPacketWriter& packet, uint32_t tag, uint32_t rwnd, uint16_t outStreams,
                       uint16_t inStreams, uint32_t initialTsn, const uint8_t* cookie,
                       int cookieLength);
// The first count ranges of gapRanges, as offsets from cumulativeAck.
void writeSackChunk(SctpPacketWriter& packet, uint32_t cumulativeAck, uint32_t rwnd,
                    const TsnSpanVector& gapRanges, int count);
void writeHeartbeatChunk(SctpPacketWriter& packet, const uint8_t* info, int infoLength);
void writeHeartbeatAckChunk(SctpPacketWriter& packet, const uint8_t* info, int infoLength);
// reason: NUL-terminated.
void writeAbortChunk(SctpPacketWriter& packet, const char* reason);
// An ABORT whose Protocol Violation cause says what the peer did (what:
// NUL-terminated).
void writeProtocolViolationAbort(SctpPacketWriter& packet, const char* what);
void writeShutdownChunk(SctpPacketWriter& packet, uint32_t cumulativeAck);
void writeShutdownAckChunk(SctpPacketWriter& packet);
void writeCookieAckChunk(SctpPacketWriter& packet);
// reflectedTag: the T bit, for an answer that carries the tag of the packet
// it answers rather than one of its own.
void writeShutdownCompleteChunk(SctpPacketWriter& packet, bool reflectedTag = false);
// "Cookie Received While Shutting Down".
void writeCookieErrorChunk(SctpPacketWriter& packet);
// "Unrecognized Chunk Type" with a copy of the chunk when it fits.
void writeUnrecognizedChunkError(SctpPacketWriter& packet, const uint8_t* chunk, int chunkLength);
void writeCookieEchoChunk(SctpPacketWriter& packet, const uint8_t* cookie, int cookieLength);
// Brings the packet to targetSize; nothing when it is there already.
void writePadChunk(SctpPacketWriter& packet, int targetSize);

bool parseDataChunk(const uint8_t* chunk, int length, SctpDataFields* out);
bool parseInit(const uint8_t* chunk, int length, SctpInitFields* out);
bool parseInitAck(const uint8_t* chunk, int length, SctpInitFields* out,
                  std::vector<uint8_t>* cookie);
// gapRanges is emptied first; each block becomes [ack + start, ack + end + 1).
bool parseSack(const uint8_t* chunk, int length, uint32_t* cumulativeAck, uint32_t* rwnd,
               TsnSpanVector* gapRanges);
// HEARTBEAT and HEARTBEAT ACK; info points into the chunk.
bool parseHeartbeat(const uint8_t* chunk, int length, const uint8_t** info, int* infoLength);
bool parseShutdown(const uint8_t* chunk, int length, uint32_t* cumulativeAck);

// The causes of an ERROR or ABORT as a log text: their names joined by
// commas, a User-Initiated Abort (and a Protocol Violation that says what)
// with " - " and its text made printable.
plat::String formatErrorCauses(const uint8_t* chunk, int length);
// Name of an error cause code, or null for an unknown one.
const char* errorCauseName(int code);

// The saved form of one DATA chunk: u32 length, the bytes, u32 TSN,
// u16 SSN, u16 stream identifier. A length above 1500 raises
// plat::ProtocolError "SctpDataChunk too large".
void writeDataChunkRecord(rdr::OutStream& out, const SctpDataChunk& chunk);
void readDataChunkRecord(rdr::InStream& in, SctpDataChunk* chunk);

}  // namespace io
