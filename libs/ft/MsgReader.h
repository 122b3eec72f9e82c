#pragma once

#include <cstdint>
#include <memory>

#include "ft/MsgHandler.h"

namespace rdr {
class InStream;
class MemOutStream;
}  // namespace rdr
namespace rfb {
class Connection;
}

namespace ft {

// Reads the share-protocol PDUs of one connection and extension, one PDU
// per extension message, resuming where a read blocked. Every refusal of
// the peer's input is a plat::Exception for the connection to fail on.
class MsgReader {
 public:
  // Longest text a PDU may carry.
  static constexpr unsigned kMaxString = 1024;
  // Bytes one CompressedFileData may inflate to: as many as the largest
  // FileData carries.
  static constexpr int kMaxInflated = 65535;

  // conn, handler: not owned; outlive the reader.
  MsgReader(rfb::Connection* conn, MsgHandler* handler);
  ~MsgReader();
  MsgReader(const MsgReader&) = delete;
  MsgReader& operator=(const MsgReader&) = delete;

  // Runs the current step on the extension message's stream: true when a
  // whole PDU was handled, false while more of it is awaited.
  // rdr::BlockException when a read would block.
  bool readMsg(rdr::InStream& is);
  void resetCompression();

 private:
  enum class Step { kType, kShareCtrl, kReqShare, kShareData, kReqFile, kUpdateByteLimit,
                    kFileData, kFileError, kAbortFile, kReleaseShare, kCompressedFileData };
  bool runStep(rdr::InStream& is);
  bool readShareCtrl(rdr::InStream& is);
  bool readReqShare(rdr::InStream& is);
  bool readShareData(rdr::InStream& is);
  bool readReqFile(rdr::InStream& is);
  bool readUpdateByteLimit(rdr::InStream& is);
  bool readFileData(rdr::InStream& is);
  bool readFileError(rdr::InStream& is);
  bool readAbortFile(rdr::InStream& is);
  bool readReleaseShare(rdr::InStream& is);
  bool readCompressedFileData(rdr::InStream& is);
  bool readHeader(rdr::InStream& is);
  void inflateCollected();
  void logTotals();
  void initInflate();
  void endInflate();
  void finish();

  rfb::Connection* conn_;  // not owned
  MsgHandler* handler_;    // not owned
  Step step_ = Step::kType;
  bool headerRead_ = false;
  FileIds ids_;
  uint32_t numFiles_ = 0;
  uint32_t entries_ = 0;
  uint16_t remaining_ = 0;
  std::unique_ptr<rdr::MemOutStream> compressed_;
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace ft
