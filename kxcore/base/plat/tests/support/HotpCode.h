#pragma once

// The HOTP code of a counter for a hex secret, as pam_oath expects it, from
// oathtool; empty when oathtool is missing.

#include <stdio.h>

#include <string>

namespace zeltest {

inline std::string hotpCode(const std::string& hexSecret, int counter) {
  const std::string command =
      "oathtool --hotp -c " + std::to_string(counter) + " " + hexSecret + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[64];
    while (fgets(buf, sizeof(buf), p))
      out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

}  // namespace zeltest
