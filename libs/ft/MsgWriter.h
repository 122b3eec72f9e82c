#pragma once

#include <cstdint>
#include <memory>

#include "ft/MsgHandler.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr
namespace rfb {
class Connection;
}

namespace ft {

class FileMetadata;

// Writes the share-protocol PDUs of one connection and extension. A write
// that returns 0 wrote nothing: no writer yet, or no room; the caller tries
// again when the connection can next write.
class MsgWriter {
 public:
  // The entries writeShareData sends, pulled one at a time.
  class ShareEnum {
   public:
    virtual ~ShareEnum();
    // The entry to send next; null at the end.
    virtual const FileMetadata* current() = 0;
    virtual void next() = 0;
  };

  // Most room one PDU takes.
  static constexpr int kMaxRoom = 16384;

  // conn, handler: not owned; outlive the writer. extensionName: static or
  // outlives the writer.
  MsgWriter(rfb::Connection* conn, const char* extensionName, MsgHandler* handler);
  ~MsgWriter();
  MsgWriter(const MsgWriter&) = delete;
  MsgWriter& operator=(const MsgWriter&) = delete;

  int writeShareCtrl(uint32_t shareId, uint8_t code, uint32_t flags);
  int writeShareData(uint32_t shareId, ShareEnum& entries);
  int writeShareDataEOF(uint32_t shareId);
  int writeReqShare(uint32_t shareId, const char* relName, uint32_t depth);
  int writeReqFile(const char* name, FileIds ids, uint64_t byteLimit, uint64_t start,
                   uint64_t end, uint8_t flags);
  int writeUpdateByteLimit(FileIds ids, uint64_t byteLimit);
  // Bytes of the file taken from source (at most maxBytes).
  int writeFileData(FileIds ids, rdr::InStream& source, uint16_t maxBytes, bool compress);
  int writeFileEOF(FileIds ids);
  // A null message goes out as the empty text.
  bool writeFileError(FileIds ids, const char* message);
  int writeAbortFile(FileIds ids);
  int writeReleaseShare(uint32_t shareId);
  void resetCompression();

  // While deferred, file data PDUs end without flushing the connection, so
  // a pass of several PDUs goes out in whole buffers; the end of the
  // deferral flushes what they left.
  void deferFlush();
  void endDeferredFlush();

  // Room for a PDU of size bytes: 0 when there is none, else the most one
  // PDU may take now.
  int roomFor(int size);

 private:
  // The payload stream of a new extension message, or null (logged as
  // "<what>: no writer for connection").
  rdr::OutStream* start(const char* what, int size, int* room = nullptr);
  void end();
  void endData();
  void logTotals();
  void initDeflate();

  rfb::Connection* conn_;     // not owned
  const char* extName_;       // not owned
  MsgHandler* handler_;       // not owned
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
  bool deferFlush_ = false;
  bool flushDue_ = false;
};

// Whether a sample of a file shrinks by at least a tenth under deflate.
bool isCompressible(const uint8_t* bytes, int count);

}  // namespace ft
