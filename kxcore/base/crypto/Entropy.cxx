/*
 * Fills a buffer from the getrandom system call, or from a random device when the kernel lacks
 * that call. getEntropy repeats interrupted calls and returns once the full size is delivered;
 * otherwise readEntropyDevice opens a device path and reads until the buffer is full.
 */
#include "crypto/Entropy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crypto/impl/EntropyDevice.h"
#include "plat/Exception.h"

namespace os {

namespace impl {

void readEntropyDevice(void* buf, size_t size, const char* primary, const char* secondary) {
  const char* path = primary;
  int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  // A missing node leads to the second path; another error, such as EACCES, is reported at once.
  if (fd < 0 && errno == ENOENT) {
    path = secondary;
    fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) throw plat::Exception("/dev/random not supported");
  }
  if (fd < 0) throw plat::SystemExceptionFmt("open(%s)", errno, path);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw plat::SystemException("read(random)", errno);
    }
    // Without this throw, end of file would loop forever, since size would stop shrinking.
    if (n == 0) throw plat::Exception("no bytes from read(random)");
    p += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace impl

void getEntropy(void* buf, size_t size) {
  long n;
  do {
    n = syscall(SYS_getrandom, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n >= 0 && static_cast<size_t>(n) == size) return;
  // Up to 256 bytes getrandom gives all or fails; only a missing system
  // call is expected here.
  PLAT_ASSERT(n < 0 && errno == ENOSYS);
  impl::readEntropyDevice(buf, size, "/dev/urandom", "/dev/random");
}

}  // namespace os
