#pragma once

#include "plat/TransactedFile.h"
#include "rdr/FileOutStream.h"

namespace rdr {

// Writes a file that replaces its target only on commit; destroyed without
// commit, the target is left as it was.
class TransactedFileOutStream : public FileOutStream {
 public:
  // plat::TransactedFile flags (kPrivate, kNoThrow, ...).
  TransactedFileOutStream(const char* path, int flags);
  ~TransactedFileOutStream() override;

  // Flush, then put the new contents in place (synced to disk).
  void commit();

 private:
  plat::TransactedFile transacted;
};

}  // namespace rdr
