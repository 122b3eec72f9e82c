#include "rdr/FileOutStream.h"

#include <errno.h>

#include "plat/Exception.h"

namespace rdr {

FileOutStream::FileOutStream(const char* path, int flags) : BufferedNBOutStream(kDefaultBufSize) {
  open(path, flags);
}

FileOutStream::FileOutStream(FILE* f, bool owned)
    : BufferedNBOutStream(kDefaultBufSize), file(f, owned) {}

FileOutStream::~FileOutStream() {
  if (!file.isOpen()) return;
  try {
    flushBuffer(blocking);
  } catch (plat::Exception&) {
  }
  // plat::File closes the file and logs a failed close.
}

void FileOutStream::open(const char* path, int flags) {
  file.open(path, plat::File::kWrite, flags);
}

void FileOutStream::take(FILE* f, bool owned) {
  file.close(f, owned);
}

int FileOutStream::writeData(const void* data, int len, bool) {
  if (!file.isOpen()) throw plat::SystemException("writing to file failed", EBADF);
  if (fwrite(data, 1, len, file.get()) != size_t(len))
    throw plat::StdlibException("writing to file failed");
  return len;
}

}  // namespace rdr
