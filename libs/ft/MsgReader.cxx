/*
 * Decodes the PDUs of the share protocol from an input stream and passes their contents to a
 * MsgHandler. readMsg takes the type, then runs the step for that type until the PDU is complete.
 * When input runs short, a step returns false or lets an exception out, and the next readMsg call
 * resumes the same step at the last checkpoint. Whatever must survive between such calls is kept
 * in members. Compressed file data is collected for a whole PDU and then inflated by one zlib
 * stream that continues from PDU to PDU.
 */
#include "ft/MsgReader.h"

#include <zlib.h>

#include "ft/FileMetadata.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"

namespace ft {

namespace {

plat::LogSrc vlog("FTMsgReader");

constexpr int kInflateBlock = 4096;

}  // namespace

struct MsgReader::Inflater {
  // Zeroed, because inflateInit reads the allocator fields and takes null as its defaults.
  z_stream zs{};
};

MsgReader::MsgReader(rfb::Connection* conn, MsgHandler* handler)
    : conn_(conn), handler_(handler), compressed_(new rdr::MemOutStream) {
  initInflate();
}

MsgReader::~MsgReader() {
  // The totals live in the zlib state, so they must be logged before endInflate frees it.
  logTotals();
  endInflate();
}

void MsgReader::initInflate() {
  inflater_.reset(new Inflater);
  if (inflateInit(&inflater_->zs) != Z_OK) {
    // A failed inflateInit leaves nothing for inflateEnd to free. With the pointer null,
    // endInflate and logTotals do nothing.
    inflater_.reset();
    throw plat::Exception("MsgReader: inflateInit failed");
  }
}

void MsgReader::endInflate() {
  if (!inflater_) return;
  inflateEnd(&inflater_->zs);
  inflater_.reset();
}

void MsgReader::logTotals() {
  if (!inflater_) return;
  vlog.debug("uncompressed: %li, compressed: %li", long(inflater_->zs.total_out),
             long(inflater_->zs.total_in));
}

// Drops the zlib history and any collected input. The data that follows must therefore begin a new
// zlib stream, not continue the old one.
void MsgReader::resetCompression() {
  logTotals();
  endInflate();
  compressed_->reset();
  initInflate();
}

void MsgReader::finish() {
  step_ = Step::kType;
  headerRead_ = false;
}

bool MsgReader::readMsg(rdr::InStream& is) {
  if (step_ == Step::kType) {
    const uint32_t type = is.readU32();
    // From here on the type is not read again; step_ alone remembers which PDU is in progress.
    is.setCheckpoint();
    switch (type) {
      case kShareCtrl: step_ = Step::kShareCtrl; break;
      case kReqShare: step_ = Step::kReqShare; break;
      case kShareData: step_ = Step::kShareData; break;
      case kReqFile: step_ = Step::kReqFile; break;
      case kUpdateByteLimit: step_ = Step::kUpdateByteLimit; break;
      case kFileData: step_ = Step::kFileData; break;
      case kFileError: step_ = Step::kFileError; break;
      case kAbortFile: step_ = Step::kAbortFile; break;
      case kReleaseShare: step_ = Step::kReleaseShare; break;
      case kCompressedFileData: step_ = Step::kCompressedFileData; break;
      default: throw plat::ExceptionFmt("Unexpected PDU type: %u", type);
    }
    headerRead_ = false;
  }
  bool done = runStep(is);
  // If the step is not done, or throws, step_ and headerRead_ stay as they are for the next call.
  if (done) finish();
  return done;
}

bool MsgReader::runStep(rdr::InStream& is) {
  switch (step_) {
    case Step::kShareCtrl: return readShareCtrl(is);
    case Step::kReqShare: return readReqShare(is);
    case Step::kShareData: return readShareData(is);
    case Step::kReqFile: return readReqFile(is);
    case Step::kUpdateByteLimit: return readUpdateByteLimit(is);
    case Step::kFileData: return readFileData(is);
    case Step::kFileError: return readFileError(is);
    case Step::kAbortFile: return readAbortFile(is);
    case Step::kReleaseShare: return readReleaseShare(is);
    case Step::kCompressedFileData: return readCompressedFileData(is);
    case Step::kType: break;
  }
  return true;
}

// There is no checkpoint between the fields, so a read that blocks repeats the step from shareId;
// the handler is called once everything is in. A PDU that ends after the code has flags 0.
bool MsgReader::readShareCtrl(rdr::InStream& is) {
  const uint32_t shareId = is.readU32();
  const uint8_t code = is.readU8();
  const uint32_t flags = is.atEnd() ? 0 : is.readU32();
  handler_->handleShareCtrl(*conn_, shareId, code, flags);
  return true;
}

bool MsgReader::readReqShare(rdr::InStream& is) {
  const uint32_t shareId = is.readU32();
  std::string relName;
  uint32_t depth = 0;
  if (is.atEnd()) {
    vlog.status("Using defaults for relName/depth\n");
  } else {
    relName = is.readStdString32(kMaxString);
    if (is.atEnd())
      vlog.status("Using defaults for relName/depth\n");
    else
      depth = is.readU32();
  }
  handler_->handleReqShare(*conn_, shareId, relName.c_str(), depth);
  return true;
}

bool MsgReader::readShareData(rdr::InStream& is) {
  if (!headerRead_) {
    ids_.shareId = is.readU32();
    numFiles_ = is.readU32();
    is.setCheckpoint();
    headerRead_ = true;
    entries_ = 0;
  }
  // A count of zero is the end mark of a listing, not an empty batch.
  if (numFiles_ == 0) {
    handler_->handleShareDataEOF(*conn_, ids_.shareId);
    return true;
  }
  // entries_ persists across calls. If the third of five entries blocks, two have been delivered
  // and the next call starts with the third.
  while (entries_ < numFiles_) {
    // A new object each round, since unmarshal appends attributes and a half-read entry must not
    // leave any behind.
    plat::SharedPtr<FileMetadata> entry(new FileMetadata);
    try {
      if (is.atEnd()) {
        vlog.error("Bad numFiles: %u received, %u expected", entries_, numFiles_);
        // A list shorter than announced ends the PDU without an exception; entries already handed
        // over stay delivered.
        return true;
      }
      entry->unmarshal(is);
      entry->validate();
    } catch (rdr::BlockException&) {
      // Input that has not arrived yet is no error, so it goes up without a log line.
      throw;
    } catch (plat::Exception& e) {
      vlog.error("Unexpected error reading file list: %s", e.str());
      throw;
    }
    handler_->handleShareData(*conn_, ids_.shareId, entry);
    // Set only after delivery, so that a block in the next entry does not bring this one again.
    is.setCheckpoint();
    entries_++;
  }
  return true;
}

bool MsgReader::readReqFile(rdr::InStream& is) {
  const std::string name = is.readStdString32(kMaxString);
  FileIds ids;
  ids.shareId = is.readU32();
  ids.fileId = is.readU32();
  const uint64_t byteLimit = is.readU64();
  // These stand for the whole file. The trailing fields can only be left off from the end, so a
  // PDU with start alone keeps the default end and flags.
  uint64_t start = 0;
  uint64_t end = UINT64_MAX;
  uint8_t flags = 0;
  if (is.atEnd()) {
    vlog.status("Using defaults for start/end/flags\n");
  } else {
    start = is.readU64();
    if (is.atEnd()) {
      vlog.status("Using defaults for start/end/flags\n");
    } else {
      end = is.readU64();
      if (is.atEnd())
        vlog.status("Using defaults for start/end/flags\n");
      else
        flags = is.readU8();
    }
  }
  vlog.debug("Beginning upload");
  handler_->handleReqFile(*conn_, name.c_str(), ids, byteLimit, start, end, flags);
  return true;
}

bool MsgReader::readUpdateByteLimit(rdr::InStream& is) {
  FileIds ids;
  ids.shareId = is.readU32();
  ids.fileId = is.readU32();
  const uint64_t byteLimit = is.readU64();
  handler_->handleUpdateByteLimit(*conn_, ids, byteLimit);
  return true;
}

bool MsgReader::readHeader(rdr::InStream& is) {
  if (headerRead_) return true;
  ids_.shareId = is.readU32();
  ids_.fileId = is.readU32();
  // The 16-bit length limits one PDU to 65535 bytes of payload.
  remaining_ = is.readU16();
  is.setCheckpoint();
  headerRead_ = true;
  return true;
}

bool MsgReader::readFileData(rdr::InStream& is) {
  // Taken before readHeader sets headerRead_, so that only a zero length in a header just read
  // means end of file.
  const bool fresh = !headerRead_;
  readHeader(is);
  if (fresh && remaining_ == 0) {
    handler_->handleFileEOF(*conn_, ids_);
    return true;
  }
  // Each piece goes to the handler as it arrives; the checkpoint after it
  // keeps a later block from handing it over twice.
  while (remaining_ > 0) {
    // remaining_ holds what is still due: with 600 of 1000 bytes buffered, 600 are delivered and a
    // later call continues with 400.
    if (is.nUnread() == 0 && !is.check(false, 1)) return false;
    const int n = is.nUnread() < remaining_ ? is.nUnread() : remaining_;
    const auto* p = reinterpret_cast<const uint8_t*>(is.getPtr());
    handler_->handleFileData(*conn_, ids_, p, n);
    is.skip(n);
    is.setCheckpoint();
    remaining_ = uint16_t(remaining_ - n);
  }
  return true;
}

bool MsgReader::readCompressedFileData(rdr::InStream& is) {
  if (!headerRead_) {
    readHeader(is);
    // The end of a file is signalled by an empty plain data PDU, so zero length is an error here.
    if (remaining_ == 0)
      throw plat::ExceptionFmt("Empty compressed file data (%u,%u)", ids_.shareId, ids_.fileId);
    compressed_->reset();
  }
  while (remaining_ > 0) {
    if (is.nUnread() == 0 && !is.check(false, 1)) return false;
    const int n = is.nUnread() < remaining_ ? is.nUnread() : remaining_;
    compressed_->writeBytes(is.getPtr(), n);
    is.skip(n);
    is.setCheckpoint();
    remaining_ = uint16_t(remaining_ - n);
  }
  // Reached only with the full payload collected, however many calls that took.
  inflateCollected();
  compressed_->reset();
  return true;
}

void MsgReader::inflateCollected() {
  z_stream& zs = inflater_->zs;
  zs.next_in = reinterpret_cast<Bytef*>(compressed_->data());
  zs.avail_in = uInt(compressed_->length());
  uint8_t out[kInflateBlock];
  // What one PDU may expand to counts against the same limit as plain
  // data, so a small PDU cannot flood the sink past its byte limit.
  int produced = 0;
  for (;;) {
    zs.next_out = out;
    zs.avail_out = sizeof out;
    const int r = inflate(&zs, Z_SYNC_FLUSH);
    const int n = int(sizeof out - zs.avail_out);
    // Z_BUF_ERROR only says that no progress was possible. Z_STREAM_END counts as a failure,
    // because the stream has to run on into later PDUs.
    if (r != Z_OK && r != Z_BUF_ERROR) {
      zs.avail_in = 0;
      throw plat::ExceptionFmt("ft::MsgReader: inflate failed: %i", r);
    }
    if (n > 0) {
      produced += n;
      // Tested before the handover, so the block that crosses the limit is not delivered, though
      // earlier ones have been.
      if (produced > kMaxInflated) {
        zs.avail_in = 0;
        throw plat::ExceptionFmt("ft::MsgReader: compressed file data (%u,%u) expands beyond %d bytes",
                                 ids_.shareId, ids_.fileId, kMaxInflated);
      }
      handler_->handleFileData(*conn_, ids_, out, n);
    }
    // Z_OK always leads to another round. Data expanding to 10000 bytes comes out as 4096, 4096
    // and 1808, and a fourth call with nothing left to do ends the loop.
    if (r == Z_BUF_ERROR) break;
  }
  // The zlib state outlives the collected bytes, so it must not keep pointing at them.
  zs.next_in = nullptr;
  zs.avail_in = 0;
}

bool MsgReader::readFileError(rdr::InStream& is) {
  // Local ids are enough where a blocked step starts over from its first field; ids_ serves the
  // steps that set checkpoints midway.
  FileIds ids;
  ids.shareId = is.readU32();
  ids.fileId = is.readU32();
  const std::string message = is.readStdString32(kMaxString);
  handler_->handleFileError(*conn_, ids, message.c_str());
  return true;
}

bool MsgReader::readAbortFile(rdr::InStream& is) {
  FileIds ids;
  ids.shareId = is.readU32();
  ids.fileId = is.readU32();
  handler_->handleAbortFile(*conn_, ids);
  return true;
}

bool MsgReader::readReleaseShare(rdr::InStream& is) {
  const uint32_t shareId = is.readU32();
  handler_->handleReleaseShare(*conn_, shareId);
  return true;
}

}  // namespace ft
