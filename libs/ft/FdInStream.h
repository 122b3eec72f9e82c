#pragma once

#include "rdr/BufferedInStream.h"

namespace ft {

// The content of an open local file. The end of the file is an error
// (rdr::EndOfStream "End of file transfer input stream"): a reader asks for
// no more than the size it listed.
class FdInStream : public rdr::BufferedInStream {
 public:
  // Takes ownership of fd. bufSize negative: the default buffer.
  explicit FdInStream(int fd, int bufSize = -1);
  ~FdInStream() override;

 protected:
  int readData(void* buf, int len) override;

 private:
  int fd_;  // owned
};

// The buffer size of each file the local proxy fetches through a share
// proxy (FileTransferBufferSize).
int fileTransferBufferSize();

}  // namespace ft
