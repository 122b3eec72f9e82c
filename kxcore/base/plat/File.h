#pragma once

#include <stdint.h>
#include <stdio.h>

#include "plat/MBuf.h"
#include "plat/NonCopyable.h"

namespace plat {

class DString;

// Owning wrapper of a C stdio stream whose operations raise exceptions named
// after the operation.
class File : NonCopyable {
 public:
  // Open types.
  static constexpr int kRead = 0;
  static constexpr int kWrite = 1;
  static constexpr int kReadWrite = 2;
  // Open flags.
  static constexpr int kAppend = 0x1;
  static constexpr int kCreate = 0x2;
  static constexpr int kTruncate = 0x4;
  static constexpr int kPrivate = 0x10;  // new files get mode 0600
  static constexpr int kNoThrow = 0x20;  // a failed open leaves the File empty

  File() = default;
  // Wraps an existing stream (or none); fclose'd on close when owned.
  File(FILE* stream, bool owned);
  File(const char* path, int type, int flags);
  virtual ~File();

  // Closes what it held, then opens; "-" is standard input or output (not
  // owned). Raises "Error opening \"%s\"" unless kNoThrow.
  void open(const char* path, int type, int flags);
  // fcloses an owned stream, then holds the new one. A failed fclose still
  // stores the new values, then raises "fclose".
  void close(FILE* stream = nullptr, bool owned = false);

  FILE* get() const { return stream_; }
  bool isOpen() const { return stream_ != nullptr; }
  int fd() const;
  bool isOwned() const { return owned_; }
  void setLogErrors(bool logErrors) { logErrors_ = logErrors; }

  void flush();
  // Returns a count above 0; "End of file" (rdr::EndOfStream) at the end.
  int read(void* buf, int len);
  // One line without its line feed, repaired to valid UTF-8; false only when
  // the file ended before any byte of a line.
  bool readLine(DString& out);
  // The whole file from the current position (the start after opening).
  MBuf<unsigned char> readAll(int maxSize);
  int64_t getSize();
  int64_t tell();
  int64_t tellNoThrow();
  void seek(int64_t offset, int whence);
  bool seekNoThrow(int64_t offset, int whence);

 private:
  FILE* stream_ = nullptr;  // owned when owned_
  bool owned_ = false;
  bool logErrors_ = true;
};

// ftruncate of the stream's descriptor (EINTR retried).
void fileTruncate(File& file, int64_t length);
// Exclusive advisory lock over the whole file; false when another process
// holds one (only possible without wait).
bool fileLock(File& file, bool wait);
void fileUnlock(File& file);
void fileMakePrivateFd(File& file);
bool fileCopyPerms(const char* from, File& file);

}  // namespace plat
