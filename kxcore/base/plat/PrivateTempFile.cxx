/*
 * Writes a block of bytes to a uniquely named file under /tmp whose lifetime is that of the
 * object.
 */
#include "plat/PrivateTempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "plat/Exception.h"

namespace plat {

PrivateTempFile::PrivateTempFile(const char* prefix, const void* data, size_t length) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkostemp overwrites the X characters in place, so it needs a writable, terminated buffer,
  // which afterwards holds the real name.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw SystemExceptionFmt("mkstemp(%s)", errno, name.data());
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may change errno. The file is removed here since the
      // destructor does not run when a constructor throws.
      const int err = n < 0 ? errno : EIO;
      close(fd);
      unlink(name.data());
      throw SystemExceptionFmt("write(%s)", err, name.data());
    }
    done += size_t(n);
  }
  close(fd);
  path_ = name.data();
}

PrivateTempFile::~PrivateTempFile() {
  unlink(path_.c_str());
}

}  // namespace plat
