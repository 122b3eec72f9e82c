#pragma once

// RSA-2048 keys and RS256 tokens made with openssl, for the tests.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "plat/Base64.h"

namespace cloudtest {

inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  if (pclose(p) != 0) out.clear();
  return out;
}

inline std::string b64url(const std::string& bytes) {
  char* s = plat::base64Encode(int(bytes.size()), bytes.data(), true);
  std::string out(s);
  delete[] s;
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

class CloudTokens {
 public:
  // False when openssl could not make the key.
  bool makeKey() {
    const std::string key = dir / "cloud.pem";
    if (run("openssl genrsa -out " + key + " 2048 2>/dev/null && openssl rsa -in " + key +
            " -pubout -out " + key + ".pub 2>/dev/null && echo ok") != "ok\n")
      return false;
    std::ifstream in(key + ".pub");
    std::stringstream ss;
    ss << in.rdbuf();
    publicPem = ss.str();
    return true;
  }
  std::string token(const std::string& payload) {
    const std::string input = b64url("{\"alg\":\"RS256\",\"typ\":\"JWT\"}") + "." + b64url(payload);
    const std::string in = dir / "input";
    std::ofstream(in, std::ios::binary) << input;
    return input + "." +
           b64url(run("openssl dgst -sha256 -sign " + (dir / "cloud.pem") + " -binary " + in));
  }

  zeltest::TempDir dir{"zel-cloudtok"};
  std::string publicPem;
};

}  // namespace cloudtest
