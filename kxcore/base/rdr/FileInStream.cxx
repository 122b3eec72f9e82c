#include "rdr/FileInStream.h"

namespace rdr {

FileInStream::FileInStream(const char* path, int flags) : BufferedInStream(kDefaultBufSize) {
  rewindable = false;
  open(path, flags);
}

FileInStream::FileInStream(FILE* f, bool owned)
    : BufferedInStream(kDefaultBufSize), file(f, owned) {
  rewindable = false;
}

void FileInStream::open(const char* path, int flags) {
  file.open(path, plat::File::kRead, flags);
}

void FileInStream::take(FILE* f, bool owned) {
  file.close(f, owned);
}

int FileInStream::readData(void* buf, int len) {
  return file.read(buf, len);
}

}  // namespace rdr
