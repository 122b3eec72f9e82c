/*
 * Builds each PDU as one extension message on the connection's writer, and opens that message only
 * once the PDU is known to fit. Most writes work out their exact size, have start check it through
 * roomFor, write the fields and close with end, or with endData for file data, whose flush can be
 * deferred. Entry lists and file data call roomFor themselves and cut their payload to the room
 * granted. Compressed file data runs through one deflate stream that carries its history from PDU
 * to PDU, so the peer must inflate them in the order sent, until resetCompression begins a new
 * stream.
 */
#include "ft/MsgWriter.h"

#include <zlib.h>

#include <cstring>

#include "ft/FileMetadata.h"
#include "ft/ftMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/Connection.h"
#include "rfb/MsgWriter.h"

namespace ft {

namespace {

// Exists so that registerMessages runs during static initialisation; nothing reads the value.
[[maybe_unused]] const int kRegistered = registerMessages();

plat::LogSrc vlog("FTMsgWriter");
plat::BoolParameter ftCompress("FtCompress", plat::LocKey("ft_param_ftcompress"), true);

// Type, share id and file id of 4 bytes each, then a 2-byte length: 4 + 4 + 4 + 2 = 14.
constexpr int kFileDataHeader = 14;
// The header and at least 100 bytes of data.
constexpr int kFileDataRoom = kFileDataHeader + 100;

// Null counts as empty, matching the writes that send an empty text for a null one.
int textLength(const char* s) {
  return s ? int(strlen(s)) : 0;
}

}  // namespace

// Held on the heap because zlib's state points back at its z_stream, which must not move once
// initialised.
struct MsgWriter::Deflater {
  // Zeroed so that zlib uses its default allocators.
  z_stream zs{};
  // The output block, kept from PDU to PDU.
  std::unique_ptr<uint8_t[]> out{new uint8_t[65535]};
};

MsgWriter::ShareEnum::~ShareEnum() = default;

MsgWriter::MsgWriter(rfb::Connection* conn, const char* extensionName, MsgHandler* handler)
    : conn_(conn), extName_(extensionName), handler_(handler) {
  initDeflate();
}

MsgWriter::~MsgWriter() {
  logTotals();
  if (deflater_) deflateEnd(&deflater_->zs);
}

void MsgWriter::initDeflate() {
  deflater_.reset(new Deflater);
  if (deflateInit(&deflater_->zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
    // Dropped before the throw, so that logTotals and the destructor do not touch a stream that
    // was not initialised.
    deflater_.reset();
    throw plat::Exception("MsgWriter: deflateInit failed");
  }
}

void MsgWriter::logTotals() {
  if (!deflater_) return;
  vlog.debug("uncompressed: %li, compressed: %li", long(deflater_->zs.total_in),
             long(deflater_->zs.total_out));
}

// The new stream has no history, so the peer has to restart its inflater at the same point between
// PDUs.
void MsgWriter::resetCompression() {
  logTotals();
  if (deflater_) deflateEnd(&deflater_->zs);
  deflater_.reset();
  initDeflate();
}

// Takes the smallest of the writer's payload limit, the free output buffer and kMaxRoom. A backlog
// above half of the first two gives 0: with space for 10000 bytes, 5001 unflushed ones hold a PDU
// back and 5000 do not. A result other than 0 is at least size, and the caller may fill all of it.
int MsgWriter::roomFor(int size) {
  rfb::MsgWriter* w = conn_->writer();
  if (!w) return 0;
  int space = w->maxExtensionPayload(extName_);
  // The free space of the output buffer, less the extension header.
  if (rdr::OutStream* os = w->getOutStream()) {
    int free = os->spaceAvailable() - 3 - textLength(extName_);
    if (free < 0) free = 0;
    if (free < space) space = free;
  }
  const int unflushed = conn_->getOutStream().unflushedBytes();
  if (unflushed > space / 2) return 0;
  const int room = space < kMaxRoom ? space : kMaxRoom;
  return size > room ? 0 : room;
}

// size must be the PDU's full length, since the field writes that follow are not checked here. A
// non-null result means a message is open, which the caller has to close with end or endData.
rdr::OutStream* MsgWriter::start(const char* what, int size, int* room) {
  rfb::MsgWriter* w = conn_->writer();
  if (!w) {
    vlog.status("%s: no writer for connection", what);
    return nullptr;
  }
  const int r = roomFor(size);
  if (room) *room = r;
  if (!r) return nullptr;
  return w->startExtensionMsg(extName_);
}

void MsgWriter::end() {
  conn_->writer()->endMsg(true);
}

// While deferred, only notes that a flush is owed; PDUs closed with end flush at once even then.
void MsgWriter::endData() {
  conn_->writer()->endMsg(!deferFlush_);
  if (deferFlush_) flushDue_ = true;
}

void MsgWriter::deferFlush() {
  deferFlush_ = true;
}

void MsgWriter::endDeferredFlush() {
  deferFlush_ = false;
  if (!flushDue_) return;
  // Cleared before the writer is looked up: if that has gone, the owed flush lapses.
  flushDue_ = false;
  if (rfb::MsgWriter* w = conn_->writer())
    if (rdr::OutStream* os = w->getOutStream()) os->flush();
}

int MsgWriter::writeShareCtrl(uint32_t shareId, uint8_t code, uint32_t flags) {
  if (!conn_->writer()) {
    vlog.status("writeShareCtrl: no writer for connection");
    return 0;
  }
  if (!handler_->transferAllowed(*conn_)) {
    vlog.error("File transfer not allowed over this connection");
    // Not 0, which would have the caller try again although more room cannot lift this refusal.
    return 1;
  }
  rdr::OutStream* os = start("writeShareCtrl", 13);
  if (!os) return 0;
  os->writeU32(kShareCtrl);
  os->writeU32(shareId);
  os->writeU8(code);
  os->writeU32(flags);
  end();
  vlog.status("%s share %u, flags 0x%x", code ? "Withdrew" : "Advertised", shareId, flags);
  return 13;
}

// Packs as many entries as fit behind the 12-byte header and returns their number. With room 100
// and entries of 40 bytes, 52 and 92 fit but 132 does not, so two go out and the third stays
// current for the next call. A result of 0 means no entry is left or the first one found no room.
int MsgWriter::writeShareData(uint32_t shareId, ShareEnum& entries) {
  rfb::MsgWriter* w = conn_->writer();
  if (!w) {
    vlog.status("writeShareData: no writer for connection");
    return 0;
  }
  rdr::MemOutStream scratch;
  int count = 0;
  int fitted = 0;
  int room = 0;
  while (const FileMetadata* e = entries.current()) {
    e->marshal(scratch);
    const int len = int(scratch.length());
    if (count == 0) room = roomFor(12 + len);
    if (12 + len > room) break;
    entries.next();
    count++;
    fitted = len;
  }
  if (count > 0) {
    rdr::OutStream* os = w->startExtensionMsg(extName_);
    os->writeU32(kShareData);
    os->writeU32(shareId);
    os->writeU32(uint32_t(count));
    // Stops at fitted because scratch may also hold the entry that did not fit.
    os->writeBytes(scratch.data(), fitted);
    end();
  }
  vlog.status("Sent %i filename(s), marshalled=%i", count, int(scratch.length()));
  return count;
}

// A count of 0 marks the end of the list; writeShareData never sends that count, so the two cannot
// be confused.
int MsgWriter::writeShareDataEOF(uint32_t shareId) {
  rdr::OutStream* os = start("writeShareDataEOF", 12);
  if (!os) return 0;
  os->writeU32(kShareData);
  os->writeU32(shareId);
  os->writeU32(0);
  end();
  vlog.status("Sent EOF share %u", shareId);
  return 12;
}

int MsgWriter::writeReqShare(uint32_t shareId, const char* relName, uint32_t depth) {
  // Four 32-bit fields, one of them the text's length prefix, plus the text.
  const int size = 16 + textLength(relName);
  rdr::OutStream* os = start("writeReqShare", size);
  if (!os) return 0;
  os->writeU32(kReqShare);
  os->writeU32(shareId);
  os->writeString32(relName ? relName : "");
  os->writeU32(depth);
  end();
  vlog.status("Requesting '%s' of share %u to depth %u", relName ? relName : "", shareId, depth);
  return size;
}

int MsgWriter::writeReqFile(const char* name, FileIds ids, uint64_t byteLimit, uint64_t start_,
                            uint64_t end_, uint8_t flags) {
  // Type and length prefix 8, ids 8, three 64-bit values 24, flags 1: 41 bytes plus the name.
  const int size = 41 + textLength(name);
  // With FtCompress off, bit 0 is cleared and the rest kept, so flags 3 goes out as 2.
  if (!ftCompress.getTypedValue()) flags &= uint8_t(~1u);
  rdr::OutStream* os = start("writeReqFile", size);
  if (!os) return 0;
  os->writeU32(kReqFile);
  os->writeString32(name ? name : "");
  os->writeU32(ids.shareId);
  os->writeU32(ids.fileId);
  os->writeU64(byteLimit);
  os->writeU64(start_);
  os->writeU64(end_);
  os->writeU8(flags);
  end();
  return size;
}

int MsgWriter::writeUpdateByteLimit(FileIds ids, uint64_t byteLimit) {
  rdr::OutStream* os = start("writeUpdateByteLimit", 20);
  if (!os) return 0;
  os->writeU32(kUpdateByteLimit);
  os->writeU32(ids.shareId);
  os->writeU32(ids.fileId);
  os->writeU64(byteLimit);
  end();
  return 20;
}

// Sends one PDU from what source has ready. The result counts source bytes, which under
// compression differ from the bytes sent; 0 covers a missing writer, no room and a source with
// nothing to read.
int MsgWriter::writeFileData(FileIds ids, rdr::InStream& source, uint16_t maxBytes,
                             bool compress) {
  int room = 0;
  rfb::MsgWriter* w = conn_->writer();
  if (!w) {
    vlog.status("writeFileData: no writer for connection");
    return 0;
  }
  room = roomFor(kFileDataRoom);
  if (!room) return 0;
  int available = source.nUnread();
  if (available == 0) {
    if (!source.check(false, 1)) return 0;
    available = source.nUnread();
  }
  const int n = available < maxBytes ? available : maxBytes;
  if (n <= 0) return 0;
  // The room is between 114 and 16384 here, so payloadMax lies between 100 and 16370 and fits the
  // 16-bit length field.
  const int payloadMax = room - kFileDataHeader < 65535 ? room - kFileDataHeader : 65535;
  const auto* in = reinterpret_cast<const uint8_t*>(source.getPtr());
  int consumed;
  rdr::OutStream* os;
  if (compress && ftCompress.getTypedValue()) {
    // The input deflate can always fit in payloadMax bytes, also when it
    // cannot shrink it (stored blocks and the flush marker).
    const int inputMax = payloadMax - 5 * ((payloadMax + 16383) / 16384) - 6;
    // For payloadMax 16370 the limit is 16370 - 5 * 1 - 6 = 16359 bytes; input beyond it waits for
    // a later PDU.
    const int offer = n < inputMax ? n : inputMax;
    if (offer <= 0) return 0;
    uint8_t* out = deflater_->out.get();
    z_stream& zs = deflater_->zs;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(offer);
    zs.next_out = out;
    zs.avail_out = uInt(payloadMax);
    // The sync flush brings out all input so far on a byte boundary, so the peer can inflate this
    // PDU in full without waiting for the next.
    const int r = deflate(&zs, Z_SYNC_FLUSH);
    const int produced = payloadMax - int(zs.avail_out);
    consumed = offer - int(zs.avail_in);
    // The stream is kept between calls and must not go on pointing into source's buffer.
    zs.next_in = nullptr;
    zs.avail_in = 0;
    if (r != Z_OK) throw plat::ExceptionFmt("ft::MsgWriter: deflate failed: %i", r);
    os = w->startExtensionMsg(extName_);
    os->writeU32(kCompressedFileData);
    os->writeU32(ids.shareId);
    os->writeU32(ids.fileId);
    os->writeU16(uint16_t(produced));
    os->writeBytes(out, produced);
  } else {
    consumed = n < payloadMax ? n : payloadMax;
    os = w->startExtensionMsg(extName_);
    os->writeU32(kFileData);
    os->writeU32(ids.shareId);
    os->writeU32(ids.fileId);
    os->writeU16(uint16_t(consumed));
    os->writeBytes(in, consumed);
  }
  // Skipped only now, because the branches above read straight from source's buffer.
  source.skip(consumed);
  source.setCheckpoint();
  endData();
  return consumed;
}

// A plain FileData of length 0 marks the end, also after compressed data; writeFileData never
// sends one. It closes with endData so that it shares the deferred flush of the data before it.
int MsgWriter::writeFileEOF(FileIds ids) {
  rdr::OutStream* os = start("writeFileEOF", kFileDataHeader);
  if (!os) return 0;
  os->writeU32(kFileData);
  os->writeU32(ids.shareId);
  os->writeU32(ids.fileId);
  os->writeU16(0);
  endData();
  return 1;
}

bool MsgWriter::writeFileError(FileIds ids, const char* message) {
  if (!message) message = "";
  rdr::OutStream* os = start("writeFileError", 16 + textLength(message));
  if (!os) return false;
  os->writeU32(kFileError);
  os->writeU32(ids.shareId);
  os->writeU32(ids.fileId);
  os->writeString32(message);
  end();
  vlog.status("Source aborting (%u,%u): %s", ids.shareId, ids.fileId, message);
  return true;
}

int MsgWriter::writeAbortFile(FileIds ids) {
  rdr::OutStream* os = start("writeAbortFile", 12);
  if (!os) return 0;
  os->writeU32(kAbortFile);
  os->writeU32(ids.shareId);
  os->writeU32(ids.fileId);
  end();
  vlog.status("Sink aborting (%u,%u)", ids.shareId, ids.fileId);
  return 1;
}

int MsgWriter::writeReleaseShare(uint32_t shareId) {
  rdr::OutStream* os = start("writeReleaseShare", 8);
  if (!os) return 0;
  os->writeU32(kReleaseShare);
  os->writeU32(shareId);
  end();
  vlog.debug("Local releasing %u", shareId);
  return 8;
}

// Uses a stream of its own, so sampling leaves no trace in a connection's deflate history.
bool isCompressible(const uint8_t* bytes, int count) {
  if (count <= 0) return false;
  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(count)]);
  zs.next_in = const_cast<Bytef*>(bytes);
  zs.avail_in = uInt(count);
  zs.next_out = out.get();
  // Output is capped at the sample's size; a sample that fills it has not shrunk and fails the
  // test below.
  zs.avail_out = uInt(count);
  deflate(&zs, Z_SYNC_FLUSH);
  const long input = long(count) - long(zs.avail_in);
  const long output = long(count) - long(zs.avail_out);
  deflateEnd(&zs);
  // A sample of 1000 bytes passes with 899 bytes of output and fails with 900.
  return output < input * 9 / 10;
}

}  // namespace ft
