/*
 * Wraps a C stdio stream and turns its failures into exceptions. open() chooses the system flags
 * and the matching stdio mode, gets the stream from fileOpenStdio and passes it to close(), which
 * is where the held stream and its ownership change after construction. Reading, seeking and size
 * queries share that stream's position and need an open stream. The free functions at the end work
 * on its descriptor instead.
 */
#include "plat/File.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "plat/DString.h"
#include "plat/EndOfStream.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"

namespace plat {

static LogSrc vlog("FilePtr");

File::File(FILE* stream, bool owned) : stream_(stream), owned_(owned) {}

File::File(const char* path, int type, int flags) {
  open(path, type, flags);
}

// A destructor must not throw, so a failed fclose is only logged. fclose stands before logErrors_
// in the condition, so the stream is closed even with logging turned off.
File::~File() {
  if (stream_ && owned_ && fclose(stream_) != 0 && logErrors_) {
    StdlibException e("fclose");
    vlog.error("%s", e.message());
  }
}

int File::fd() const {
  return stream_ ? fileno(stream_) : -1;
}

void File::open(const char* path, int type, int flags) {
  // A failing fclose of the earlier stream raises here, even under kNoThrow.
  close();
  if (path && strcmp(path, "-") == 0) {
    if (type == kRead) {
      close(stdin, false);
    } else if (type == kWrite) {
      close(stdout, false);
    } else {
      throw Exception("Invalid mode for stdin/stdout");
    }
    return;
  }
  int oflags;
  const char* mode;
  if (type == kRead) {
    oflags = O_RDONLY;
    mode = "r";
  } else if (type == kWrite) {
    if (flags & kAppend) {
      oflags = O_WRONLY | O_CREAT | O_APPEND;
      mode = "a";
    } else {
      oflags = O_WRONLY | O_CREAT | O_TRUNC;
      mode = "w";
    }
  } else if (flags & kTruncate) {
    oflags = O_RDWR | O_CREAT | O_TRUNC;
    mode = "w+";
  } else {
    // Keeps existing contents. fdopen neither creates nor truncates, so a missing file is created
    // only through O_CREAT, that is with kCreate.
    oflags = O_RDWR | ((flags & kCreate) ? O_CREAT : 0);
    mode = "r+";
  }
  // The mode counts only for a file that this call creates, less the umask; an existing file keeps
  // its own.
  FILE* f = fileOpenStdio(path, oflags, mode, (flags & kPrivate) ? 0600 : 0664);
  if (!f) {
    if (flags & kNoThrow) return;
    throw SystemExceptionFmt("Error opening \"%s\"", errno, path ? path : "");
  }
  close(f, true);
}

// The fields change before fclose because the old stream is gone even when fclose fails; otherwise
// the destructor would close it a second time.
void File::close(FILE* stream, bool owned) {
  FILE* old = stream_;
  bool oldOwned = owned_;
  stream_ = stream;
  owned_ = owned;
  if (old && oldOwned && fclose(old) != 0) throw StdlibException("fclose");
}

void File::flush() {
  if (fflush(stream_) != 0) throw StdlibException("fflush");
}

// With 10 bytes left and len 64 the call returns 10, and the next one raises "End of file". len
// must be above 0, since a count of 0 is taken as the end or an error.
int File::read(void* buf, int len) {
  size_t n = fread(buf, 1, len, stream_);
  if (n > 0) return (int)n;
  if (ferror(stream_)) throw StdlibException("reading from file failed");
  throw rdr::EndOfStream("End of file");
}

// fgets stops when the buffer is full, so a long line is gathered over several rounds with a
// growing buffer. An empty line counts as read: its "\n" sets gotAny and is then cut off. A last
// line without a line feed is returned too.
bool File::readLine(DString& out) {
  out.reserve(64);
  out.clear();
  bool gotAny = false;
  while (!feof(stream_)) {
    int len = out.length();
    out.reserve((len + 1) * 2);
    char* free = out.buf() + len;
    if (!fgets(free, out.capacity() - len, stream_)) {
      if (feof(stream_)) break;
      throw SystemException("Error reading from file", errno);
    }
    int got = (int)strlen(free);
    if (got > 0) gotAny = true;
    len += got;
    if (len > 0 && out.buf()[len - 1] == '\n') {
      out.truncate(len - 1);
      break;
    }
  }
  if (gotAny) out.makeValidUtf8();
  return gotAny;
}

MBuf<unsigned char> File::readAll(int maxSize) {
  int64_t size = getSize();
  // maxSize is an int, so a size that passes also fits the int conversions below. An empty file
  // passes here but raises after the read, as n is 0.
  if (size > maxSize)
    throw Exception(kFmt, "Error: file is too large (%lld > %d)", (long long)size, maxSize);
  // The contents may be a key: the buffer is wiped when released.
  MBuf<unsigned char> buf((int)size);
  size_t n = size > 0 ? fread(buf.data(), 1, (size_t)size, stream_) : 0;
  if (n == 0) throw StdlibException("Reading from file failed");
  if ((int64_t)n < size) {
    // The file shrank since its size was taken: keep what was read.
    MBuf<unsigned char> shorter(buf.data(), (int)n, true);
    return shorter;
  }
  return buf;
}

// Moves to the end and back, so the position is kept. The stream must be seekable; a pipe already
// raises in tell().
int64_t File::getSize() {
  int64_t here = tell();
  seek(0, SEEK_END);
  int64_t size = tell();
  seek(here, SEEK_SET);
  return size;
}

int64_t File::tellNoThrow() {
  return ftello(stream_);
}

int64_t File::tell() {
  int64_t pos = tellNoThrow();
  if (pos < 0) throw SystemException("fileTell", errno);
  return pos;
}

bool File::seekNoThrow(int64_t offset, int whence) {
  return fseeko(stream_, offset, whence) == 0;
}

void File::seek(int64_t offset, int whence) {
  if (!seekNoThrow(offset, whence)) throw SystemException("fileSeek", errno);
}

void fileTruncate(File& file, int64_t length) {
  int r;
  do {
    r = ftruncate(file.fd(), length);
  } while (r != 0 && errno == EINTR);
  if (r != 0) throw SystemException("fileTruncate()", errno);
}

// The zeroed l_start and l_len cover the file from its first byte to its end, however far it
// grows. Such a lock belongs to the process, which loses it when it closes any of its descriptors
// of the file.
bool fileLock(File& file, bool wait) {
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int r;
  do {
    r = fcntl(file.fd(), wait ? F_SETLKW : F_SETLK, &lock);
  } while (r != 0 && wait && errno == EINTR);
  if (r == 0) return true;
  // POSIX lets the system report a lock held elsewhere with either number.
  if (errno == EAGAIN || errno == EACCES) return false;
  throw SystemException("fileLock", errno);
}

void fileUnlock(File& file) {
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(file.fd(), F_SETLK, &lock) != 0) throw SystemException("fileUnlock", errno);
}

void fileMakePrivateFd(File& file) {
  fileMakePrivateFd(file.fd());
}

bool fileCopyPerms(const char* from, File& file) {
  return fileCopyPerms(from, file.fd());
}

}  // namespace plat
