#pragma once

#include "rdr/BufferedNBOutStream.h"

namespace os {

// Buffered writing to a file descriptor, one write(2) per flush of the
// buffer; a failed write raises SystemException "write".
class FileFdOutStream : public rdr::BufferedNBOutStream {
 public:
  // fd: closed at destruction (or close) when owned.
  FileFdOutStream(int fd, bool owned);
  // Opens path with plat::fileOpenFd ("fileOpenFd(%s)"); owns the result.
  FileFdOutStream(const char* path, int flags, int mode);
  // Flushes (failures ignored), then closes an owned descriptor.
  ~FileFdOutStream() override;

  // Pieces of a buffer's size or more go straight to the descriptor.
  void writeBytes(const void* data, int len) override;
  int spaceAvailable() override { return 2147483647; }
  int getFd() const { return fd_; }
  // Flushes and closes an owned descriptor, raising on failure of either
  // ("close" for the close itself, where a delayed write error can show).
  void close();

 protected:
  int writeData(const void* data, int len, bool wait) override;

 private:
  int fd_;
  bool owned_;
};

}  // namespace os
