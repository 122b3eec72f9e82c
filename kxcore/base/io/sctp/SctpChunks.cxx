#include "io/sctp/SctpChunks.h"

#include <cstring>

#include "io/sctp/SctpPacketWriter.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/utf8.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace io {

namespace {

constexpr uint16_t kParamHeartbeatInfo = 1;
constexpr uint16_t kParamStateCookie = 7;
constexpr uint16_t kParamPad = 0x8005;
constexpr uint16_t kCauseUnrecognizedChunk = 6;
constexpr uint16_t kCauseCookieWhileShuttingDown = 10;
constexpr uint16_t kCauseUserAbort = 12;
constexpr uint16_t kCauseProtocolViolation = 13;

uint16_t get16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int padded(int n) {
  return (n + 3) & ~3;
}

// Room for a whole chunk (with its padding) or nothing. A value too long
// for the 16-bit length never fits a packet of at most 1500 bytes.
void needChunk(SctpPacketWriter& packet, int64_t length) {
  if (length > 0xFFFF) throw rdr::OutStreamFull();
  packet.need(padded(int(length)));
}

void writeHeader(SctpPacketWriter& packet, uint8_t type, uint8_t flags, int length) {
  packet.writeU8(type);
  packet.writeU8(flags);
  packet.writeU16(uint16_t(length));
}

void writePadding(SctpPacketWriter& packet, int length) {
  static const uint8_t kZeros[4] = {0, 0, 0, 0};
  packet.writeBytes(kZeros, padded(length) - length);
}

void writeZeros(SctpPacketWriter& packet, int n) {
  static const uint8_t kZeros[64] = {};
  while (n > 0) {
    const int k = n < int(sizeof(kZeros)) ? n : int(sizeof(kZeros));
    packet.writeBytes(kZeros, k);
    n -= k;
  }
}

// Parameters from offset 20 on: each at least 4 bytes long and ending in the
// chunk; the walk stops when 4 bytes or fewer remain. Each parameter is
// followed by padding to a multiple of four (standard stacks send lengths
// such as 5 or 6); the last one's padding may be left out of the chunk.
// cookie, when given, collects State Cookie parameters (count in *cookies).
bool walkParams(const uint8_t* chunk, int length, std::vector<uint8_t>* cookie, int* cookies) {
  int off = 20;
  while (length - off > 4) {
    const int code = get16(chunk + off);
    const int plen = get16(chunk + off + 2);
    if (plen < 4 || plen > length - off) return false;
    if (cookie && code == kParamStateCookie) {
      if (++*cookies == 1) cookie->assign(chunk + off + 4, chunk + off + plen);
    }
    off += (plen + 3) & ~3;
  }
  return true;
}

void readInitFields(const uint8_t* chunk, SctpInitFields* out) {
  out->initiateTag = get32(chunk + 4);
  out->rwnd = get32(chunk + 8);
  out->outStreams = get16(chunk + 12);
  out->inStreams = get16(chunk + 14);
  out->initialTsn = get32(chunk + 16);
}

void writeInitValue(SctpPacketWriter& packet, uint32_t tag, uint32_t rwnd, uint16_t outStreams,
                    uint16_t inStreams, uint32_t initialTsn) {
  packet.writeU32(tag);
  packet.writeU32(rwnd);
  packet.writeU16(outStreams);
  packet.writeU16(inStreams);
  packet.writeU32(initialTsn);
}

void writeInfoChunk(SctpPacketWriter& packet, uint8_t type, const uint8_t* info, int infoLength) {
  const int64_t length = 8 + int64_t(infoLength);
  needChunk(packet, length);
  writeHeader(packet, type, 0, int(length));
  packet.writeU16(kParamHeartbeatInfo);
  packet.writeU16(uint16_t(4 + infoLength));
  packet.writeBytes(info, infoLength);
  writePadding(packet, int(length));
}

void writeEmptyChunk(SctpPacketWriter& packet, uint8_t type) {
  needChunk(packet, 4);
  writeHeader(packet, type, 0, 4);
}

const char* const kCauseNames[] = {
    "Invalid Stream Identifier",
    "Missing Mandatory Parameter",
    "Stale Cookie Error",
    "Out of Resource",
    "Unresolvable Address",
    "Unrecognized Chunk Type",
    "Invalid Mandatory Parameter",
    "Unrecognized Parameters",
    "No User Data",
    "Cookie Received While Shutting Down",
    "Restart of an Association with New Addresses",
    "User Initiated Abort",
    "Protocol Violation",
};

}  // namespace

namespace {

void writeDataChunkHeader(SctpPacketWriter& packet, bool unordered, bool immediate, uint32_t tsn,
                          uint16_t streamId, uint16_t ssn, int length) {
  if (length < 0 || length > kSctpMaxUserData) throw rdr::OutStreamFull();
  const int chunkLength = 16 + length;
  needChunk(packet, chunkLength);
  uint8_t flags = kSctpFlagB | kSctpFlagE;
  if (unordered) flags |= kSctpFlagU;
  if (immediate) flags |= kSctpFlagI;
  writeHeader(packet, kSctpData, flags, chunkLength);
  packet.writeU32(tsn);
  packet.writeU16(streamId);
  packet.writeU16(unordered ? 0 : ssn);
  packet.writeU32(0);
}

}  // namespace

void writeDataChunk(SctpPacketWriter& packet, bool unordered, bool immediate, uint32_t tsn,
                    uint16_t streamId, uint16_t ssn, const uint8_t* data, int length) {
  writeDataChunkHeader(packet, unordered, immediate, tsn, streamId, ssn, length);
  packet.writeBytes(data, length);
  writePadding(packet, 16 + length);
}

void writeQueuedDataChunk(SctpPacketWriter& packet, bool unordered, bool immediate, uint32_t tsn,
                          uint16_t streamId, uint16_t ssn, const SctpDataChunk& queued) {
  const int length = int(queued.length);
  writeDataChunkHeader(packet, unordered, immediate, tsn, streamId, ssn, length);
  packet.writeBorrowed(queued.data, length);
  writePadding(packet, 16 + length);
}

void writeInitChunk(SctpPacketWriter& packet, uint32_t tag, uint32_t rwnd, uint16_t outStreams,
                    uint16_t inStreams, uint32_t initialTsn, int targetSize) {
  const int64_t written = packet.size();
  int64_t length = 20;
  if (written + 20 < targetSize) length = (int64_t(targetSize) - written + 3) & ~int64_t(3);
  needChunk(packet, length);
  writeHeader(packet, kSctpInit, 0, int(length));
  writeInitValue(packet, tag, rwnd, outStreams, inStreams, initialTsn);
  if (length > 20) {
    packet.writeU16(kParamPad);
    packet.writeU16(uint16_t(length - 20));
    writeZeros(packet, int(length - 24));
  }
}

void writeInitAckChunk(SctpPacketWriter& packet, uint32_t tag, uint32_t rwnd, uint16_t outStreams,
                       uint16_t inStreams, uint32_t initialTsn, const uint8_t* cookie,
                       int cookieLength) {
  const int64_t length = 24 + int64_t(cookieLength);
  if (cookieLength < 0 || 4 + int64_t(cookieLength) > 0xFFFF) throw rdr::OutStreamFull();
  needChunk(packet, length);
  writeHeader(packet, kSctpInitAck, 0, int(length));
  writeInitValue(packet, tag, rwnd, outStreams, inStreams, initialTsn);
  packet.writeU16(kParamStateCookie);
  packet.writeU16(uint16_t(4 + cookieLength));
  packet.writeBytes(cookie, cookieLength);
  writePadding(packet, int(length));
}

void writeSackChunk(SctpPacketWriter& packet, uint32_t cumulativeAck, uint32_t rwnd,
                    const TsnSpanVector& gapRanges, int count) {
  if (count < 0) count = 0;
  if (size_t(count) > gapRanges.size()) count = int(gapRanges.size());
  if (count > 0xFFFF) count = 0xFFFF;
  const int length = 16 + 4 * count;
  needChunk(packet, length);
  writeHeader(packet, kSctpSack, 0, length);
  packet.writeU32(cumulativeAck);
  packet.writeU32(rwnd);
  packet.writeU16(uint16_t(count));
  packet.writeU16(0);
  for (int i = 0; i < count; i++) {
    packet.writeU16(uint16_t(gapRanges[size_t(i)].start - cumulativeAck));
    packet.writeU16(uint16_t(gapRanges[size_t(i)].end - 1 - cumulativeAck));
  }
}

void writeHeartbeatChunk(SctpPacketWriter& packet, const uint8_t* info, int infoLength) {
  writeInfoChunk(packet, kSctpHeartbeat, info, infoLength);
}

void writeHeartbeatAckChunk(SctpPacketWriter& packet, const uint8_t* info, int infoLength) {
  writeInfoChunk(packet, kSctpHeartbeatAck, info, infoLength);
}

void writeAbortChunk(SctpPacketWriter& packet, const char* reason) {
  const size_t reasonLength = reason ? strlen(reason) : 0;
  const int64_t length = 8 + int64_t(reasonLength);
  needChunk(packet, length);
  writeHeader(packet, kSctpAbort, 0, int(length));
  packet.writeU16(kCauseUserAbort);
  packet.writeU16(uint16_t(4 + reasonLength));
  packet.writeBytes(reason, int(reasonLength));
  writePadding(packet, int(length));
}

void writeProtocolViolationAbort(SctpPacketWriter& packet, const char* what) {
  const size_t whatLength = what ? strlen(what) : 0;
  const int64_t length = 8 + int64_t(whatLength);
  needChunk(packet, length);
  writeHeader(packet, kSctpAbort, 0, int(length));
  packet.writeU16(kCauseProtocolViolation);
  packet.writeU16(uint16_t(4 + whatLength));
  packet.writeBytes(what, int(whatLength));
  writePadding(packet, int(length));
}

void writeShutdownChunk(SctpPacketWriter& packet, uint32_t cumulativeAck) {
  needChunk(packet, 8);
  writeHeader(packet, kSctpShutdown, 0, 8);
  packet.writeU32(cumulativeAck);
}

void writeShutdownAckChunk(SctpPacketWriter& packet) {
  writeEmptyChunk(packet, kSctpShutdownAck);
}

void writeCookieAckChunk(SctpPacketWriter& packet) {
  writeEmptyChunk(packet, kSctpCookieAck);
}

void writeShutdownCompleteChunk(SctpPacketWriter& packet, bool reflectedTag) {
  needChunk(packet, 4);
  writeHeader(packet, kSctpShutdownComplete, reflectedTag ? 1 : 0, 4);
}

void writeCookieErrorChunk(SctpPacketWriter& packet) {
  needChunk(packet, 8);
  writeHeader(packet, kSctpError, 0, 8);
  packet.writeU16(kCauseCookieWhileShuttingDown);
  packet.writeU16(4);
}

void writeUnrecognizedChunkError(SctpPacketWriter& packet, const uint8_t* chunk, int chunkLength) {
  int copy = chunkLength > 0 ? chunkLength : 0;
  if (int64_t(copy) + 8 > packet.room()) copy = 0;
  const int length = 8 + copy;
  needChunk(packet, length);
  writeHeader(packet, kSctpError, 0, length);
  packet.writeU16(kCauseUnrecognizedChunk);
  packet.writeU16(uint16_t(4 + copy));
  packet.writeBytes(chunk, copy);
  writePadding(packet, length);
}

void writeCookieEchoChunk(SctpPacketWriter& packet, const uint8_t* cookie, int cookieLength) {
  if (cookieLength < 0) throw rdr::OutStreamFull();
  const int64_t length = 4 + int64_t(cookieLength);
  needChunk(packet, length);
  writeHeader(packet, kSctpCookieEcho, 0, int(length));
  packet.writeBytes(cookie, cookieLength);
  writePadding(packet, int(length));
}

void writePadChunk(SctpPacketWriter& packet, int targetSize) {
  const int64_t written = packet.size();
  if (written >= targetSize) return;
  const int64_t length = (int64_t(targetSize) - written + 3) & ~int64_t(3);
  needChunk(packet, length);
  writeHeader(packet, kSctpPad, 0, int(length));
  writeZeros(packet, int(length - 4));
}

bool parseDataChunk(const uint8_t* chunk, int length, SctpDataFields* out) {
  // One byte of user data at least, and no more than a queue slot holds.
  if (length < 17 || length > 16 + kSctpMaxUserData) return false;
  out->flags = chunk[1];
  out->tsn = get32(chunk + 4);
  out->streamId = get16(chunk + 8);
  out->ssn = (out->flags & kSctpFlagU) ? 0 : get16(chunk + 10);
  out->ppid = get32(chunk + 12);
  out->payload = chunk + 16;
  out->payloadLength = length - 16;
  return true;
}

bool parseInit(const uint8_t* chunk, int length, SctpInitFields* out) {
  if (length < 20 || !walkParams(chunk, length, nullptr, nullptr)) return false;
  readInitFields(chunk, out);
  if (out->rwnd >= 0x80000000u) out->rwnd = 0x7FFFFFFF;
  return out->initiateTag != 0 && out->rwnd >= 100 && out->outStreams == 1 && out->inStreams != 0;
}

bool parseInitAck(const uint8_t* chunk, int length, SctpInitFields* out,
                  std::vector<uint8_t>* cookie) {
  if (length < 20) return false;
  int cookies = 0;
  cookie->clear();
  if (!walkParams(chunk, length, cookie, &cookies) || cookies != 1) return false;
  readInitFields(chunk, out);
  return out->initiateTag != 0 && out->rwnd >= 100 && out->outStreams != 0 && out->inStreams != 0;
}

bool parseSack(const uint8_t* chunk, int length, uint32_t* cumulativeAck, uint32_t* rwnd,
               TsnSpanVector* gapRanges) {
  if (length < 16) return false;
  const int blocks = get16(chunk + 12);
  if (length < 16 + 4 * blocks) return false;
  *cumulativeAck = get32(chunk + 4);
  *rwnd = get32(chunk + 8);
  if (*rwnd >= 0x80000000u) *rwnd = 0x7FFFFFFF;
  gapRanges->clear();
  int previousEnd = 0;
  for (int i = 0; i < blocks; i++) {
    const int start = get16(chunk + 16 + 4 * i);
    const int end = get16(chunk + 18 + 4 * i);
    if (start > end || start <= previousEnd) return false;
    gapRanges->pushBack(
        TsnSpan{*cumulativeAck + uint32_t(start), *cumulativeAck + uint32_t(end) + 1});
    previousEnd = end;
  }
  return true;
}

bool parseHeartbeat(const uint8_t* chunk, int length, const uint8_t** info, int* infoLength) {
  if (length < 8 || get16(chunk + 4) != kParamHeartbeatInfo) return false;
  const int plen = get16(chunk + 6);
  if (plen < 4 || plen > length - 4) return false;
  *info = chunk + 8;
  *infoLength = plen - 4;
  return true;
}

bool parseShutdown(const uint8_t* chunk, int length, uint32_t* cumulativeAck) {
  if (length < 8) return false;
  *cumulativeAck = get32(chunk + 4);
  return true;
}

const char* errorCauseName(int code) {
  if (code < 1 || code > int(sizeof(kCauseNames) / sizeof(kCauseNames[0]))) return nullptr;
  return kCauseNames[code - 1];
}

plat::String formatErrorCauses(const uint8_t* chunk, int length) {
  plat::DString text;
  if (length >= 8) {
    int off = 4;
    while (length - off >= 4) {
      const int code = get16(chunk + off);
      const int clen = get16(chunk + off + 2);
      if (clen < 4 || clen > length - off) break;
      const bool first = text.length() == 0;
      if (const char* name = errorCauseName(code)) {
        if (!first) text += ",";
        text += name;
        if (code == kCauseUserAbort || (code == kCauseProtocolViolation && clen > 4)) {
          const char* value = reinterpret_cast<const char*>(chunk + off + 4);
          const int n = int(strnlen(value, size_t(clen - 4)));
          plat::String reason(value, n);
          text += " - ";
          text += plat::escapeText(reason.get(), '\\').get();
        }
      } else {
        text.appendf("%s<unknown cause %d>", first ? "" : ", ", code);
      }
      // Causes are padded to four bytes, as parameters are.
      off += (clen + 3) & ~3;
    }
  }
  return plat::String(text.c_str());
}

void writeDataChunkRecord(rdr::OutStream& out, const SctpDataChunk& chunk) {
  out.writeU32(chunk.length);
  out.writeBytes(chunk.data, int(chunk.length));
  out.writeU32(chunk.tsn);
  out.writeU16(chunk.ssn);
  out.writeU16(chunk.streamId);
}

void readDataChunkRecord(rdr::InStream& in, SctpDataChunk* chunk) {
  const uint32_t length = in.readU32();
  if (length > uint32_t(kSctpMaxUserData)) throw plat::ProtocolError("SctpDataChunk too large");
  const void* bytes = in.readBytes(chunk->data, int(length));
  if (bytes != chunk->data) std::memcpy(chunk->data, bytes, length);
  chunk->length = length;
  chunk->tsn = in.readU32();
  chunk->ssn = in.readU16();
  chunk->streamId = in.readU16();
}

}  // namespace io
