#include "os/impl/SystemFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "plat/FileOps.h"

namespace os::impl {

bool readFirstLine(const char* path, std::string& line, size_t max) {
  int fd = plat::fileOpenFdNoThrow(path, O_RDONLY);
  if (fd < 0) return false;
  std::vector<char> buf(max);
  size_t got = 0;
  bool ok = true;
  while (got < max) {
    ssize_t n = read(fd, buf.data() + got, max - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (!ok) return false;
  line.assign(buf.data(), got);
  size_t eol = line.find_first_of(std::string("\r\n\0", 3));
  if (eol != std::string::npos) line.resize(eol);
  return true;
}

}  // namespace os::impl
