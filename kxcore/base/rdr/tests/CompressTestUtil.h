#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "rdr/Pcg32.h"

namespace rdr_test {

// Bytes that compress somewhat, like screen content: runs, repeats and
// noise, the same for the same seed.
inline std::string screenLikeBytes(size_t n, uint64_t seed) {
  rdr::Pcg32 rng;
  rng.seed(seed, 7);
  std::string s;
  while (s.size() < n) {
    uint32_t r = rng.next();
    switch (r % 3) {
      case 0:
        s.append(4 + r % 60, char(r >> 8));
        break;
      case 1:
        if (!s.empty()) {
          size_t from = (r >> 4) % s.size();
          s.append(s, from, 1 + (r >> 20) % 40);
        }
        break;
      default:
        for (int i = 0; i < 16; i++)
          s += char(rng.next());
    }
  }
  s.resize(n);
  return s;
}

// The output of a shell command fed with the bytes on its standard input;
// false when the command could not run or failed.
inline bool runFilter(const std::string& command, const std::string& input, std::string& output) {
  char path[] = "/tmp/zel-compress-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  bool ok = write(fd, input.data(), input.size()) == ssize_t(input.size());
  close(fd);
  output.clear();
  if (ok) {
    std::string cmd = command + " < " + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ok = p != nullptr;
    if (p) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
      ok = pclose(p) == 0;
    }
  }
  unlink(path);
  return ok;
}

inline bool haveProgram(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

}  // namespace rdr_test
