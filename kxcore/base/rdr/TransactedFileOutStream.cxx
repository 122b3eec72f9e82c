#include "rdr/TransactedFileOutStream.h"

namespace rdr {

TransactedFileOutStream::TransactedFileOutStream(const char* path, int flags)
    : transacted(path, flags) {
  // The stream writes the temporary file but does not own it.
  take(transacted.get(), false);
}

TransactedFileOutStream::~TransactedFileOutStream() {
  // Let go of the file first, so nothing pending is written after the
  // transaction (and its temporary file) is gone.
  take(nullptr, false);
}

void TransactedFileOutStream::commit() {
  flush();
  take(nullptr, false);
  transacted.commit();
}

}  // namespace rdr
