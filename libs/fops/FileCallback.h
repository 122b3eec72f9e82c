#pragma once

#include <cstdint>

#include "fops/TransferId.h"
#include "plat/Exception.h"
#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace fops {

// A finished (or announced) transfer, as the helper reports it to the
// server: the body of "fopsTransferComplete".
struct TransferInfo {
  static constexpr unsigned kMaxPathLength = 10240;

  TransferId id;
  uint8_t toDevice = 0;  // 1: written on this machine (upload), 0: read from it
  plat::String path;     // absolute local path
  uint64_t size = 0;

  void write(rdr::OutStream& out) const;
  static TransferInfo read(rdr::InStream& in);
};

// Progress and the end of every transfer.
class FileCallback {
 public:
  enum Status { kCompleted = 0, kFailed = 2 };

  // total: bytes moved so far; delta: bytes moved by this step.
  virtual void progress(const TransferId& id, uint64_t total, uint64_t delta) = 0;
  // error: empty when status is kCompleted.
  virtual void finished(const TransferInfo& info, int status, const plat::Exception& error) = 0;
  virtual ~FileCallback() = default;
};

}  // namespace fops
