#pragma once

#include <compare>
#include <cstdint>

#include "plat/SharedPtr.h"

namespace rfb {
class Connection;
}

namespace ft {

class FileMetadata;

// One file transfer: the source's share and the sink's file number.
struct FileIds {
  uint32_t shareId = 0;
  uint32_t fileId = 0;
  auto operator<=>(const FileIds&) const = default;
};

// PDU types of the share protocol.
enum PduType : uint32_t {
  kShareCtrl = 1,
  kReqShare = 2,
  kShareData = 3,
  kReqFile = 4,
  kUpdateByteLimit = 5,
  kFileData = 6,
  kFileError = 7,
  kAbortFile = 8,
  kReleaseShare = 9,
  kCompressedFileData = 10,
};

// Receives the decoded PDUs of one connection (ft::Extension implements
// it). Texts are valid for the call only.
class MsgHandler {
 public:
  virtual ~MsgHandler();

  virtual bool transferAllowed(rfb::Connection& conn) = 0;
  virtual bool wantsCompression(rfb::Connection& conn) = 0;
  virtual void handleShareCtrl(rfb::Connection& conn, uint32_t shareId, uint8_t code,
                               uint32_t flags) = 0;
  virtual void handleReqShare(rfb::Connection& conn, uint32_t shareId, const char* relName,
                              uint32_t depth) = 0;
  virtual void handleShareDataEOF(rfb::Connection& conn, uint32_t shareId) = 0;
  // entry: a new, validated entry.
  virtual void handleShareData(rfb::Connection& conn, uint32_t shareId,
                               plat::SharedPtr<FileMetadata> entry) = 0;
  virtual void handleReqFile(rfb::Connection& conn, const char* name, FileIds ids,
                             uint64_t byteLimit, uint64_t start, uint64_t end, uint8_t flags) = 0;
  virtual void handleUpdateByteLimit(rfb::Connection& conn, FileIds ids, uint64_t byteLimit) = 0;
  // Next bytes of the file, in as many calls per PDU as they arrive in.
  virtual void handleFileData(rfb::Connection& conn, FileIds ids, const uint8_t* bytes,
                              int count) = 0;
  virtual void handleFileEOF(rfb::Connection& conn, FileIds ids) = 0;
  virtual void handleFileError(rfb::Connection& conn, FileIds ids, const char* message) = 0;
  virtual void handleAbortFile(rfb::Connection& conn, FileIds ids) = 0;
  virtual void handleReleaseShare(rfb::Connection& conn, uint32_t shareId) = 0;
};

}  // namespace ft
