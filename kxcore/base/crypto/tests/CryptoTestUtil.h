#pragma once

// Helpers of the key tests: a temporary directory, the openssl command-line
// tool run inside it, DER parsing for the keys and signatures it writes, a
// stream that receives its bytes a few at a time, and the RsaModulusBits
// setting for one test.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Skip.h"
#include "TempDir.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/FileOps.h"
#include "rdr/InStream.h"

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

using zeltest::TempDir;

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const void* data, size_t length) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(length));
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  writeFile(path, bytes.data(), bytes.size());
}

inline void writeFile(const std::string& path, const std::string& text) {
  writeFile(path, text.data(), text.size());
}

inline bool haveOpenssl() {
  static const bool present = std::system("openssl version >/dev/null 2>&1") == 0;
  return present;
}

// Runs "openssl <args>" in dir; true when it exits with status 0.
inline bool openssl(const TempDir& dir, const std::string& args) {
  std::string command = "cd '" + dir.path() + "' && openssl " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

#define SKIP_WITHOUT_OPENSSL() \
  if (!crypto_test::haveOpenssl()) ZEL_SKIP_MISSING() << "the openssl tool is not installed"

// DER: the elements of one SEQUENCE (tag, content), enough for the keys and
// signatures that openssl writes.
struct DerItem {
  int tag;
  Bytes content;
};

inline size_t derLength(const Bytes& der, size_t& at) {
  size_t length = der.at(at++);
  if (length & 0x80) {
    int n = int(length & 0x7f);
    length = 0;
    while (n--)
      length = (length << 8) | der.at(at++);
  }
  return length;
}

inline std::vector<DerItem> derSequence(const Bytes& der) {
  size_t at = 0;
  EXPECT_EQ(der.at(at++), 0x30);
  const size_t end = derLength(der, at) + at;
  std::vector<DerItem> items;
  while (at < end) {
    DerItem item;
    item.tag = der.at(at++);
    const size_t length = derLength(der, at);
    item.content.assign(der.begin() + long(at), der.begin() + long(at + length));
    at += length;
    items.push_back(item);
  }
  return items;
}

// An unsigned INTEGER's value without its sign byte.
inline Bytes derUnsigned(const Bytes& content) {
  size_t skip = 0;
  while (skip + 1 < content.size() && content[skip] == 0)
    skip++;
  return Bytes(content.begin() + long(skip), content.end());
}

inline void appendBigEndian(Bytes& out, const Bytes& value, size_t width) {
  EXPECT_LE(value.size(), width);
  out.insert(out.end(), width - value.size(), 0);
  out.insert(out.end(), value.begin(), value.end());
}

inline void appendU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

inline void appendDerLength(Bytes& out, size_t length) {
  if (length < 128) {
    out.push_back(static_cast<unsigned char>(length));
  } else if (length < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(length));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.push_back(static_cast<unsigned char>(length));
  }
}

// A DER INTEGER holding an unsigned value.
inline Bytes derInteger(const Bytes& value) {
  Bytes v = derUnsigned(value);
  if (v.empty() || v[0] & 0x80) v.insert(v.begin(), 0);
  Bytes out = {0x02};
  appendDerLength(out, v.size());
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

inline Bytes derSequenceOf(const Bytes& body) {
  Bytes out = {0x30};
  appendDerLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline int bitLength(const Bytes& value) {
  Bytes v = derUnsigned(value);
  if (v.empty() || v[0] == 0) return 0;
  int bits = int(v.size()) * 8;
  for (int mask = 0x80; !(v[0] & mask); mask >>= 1)
    bits--;
  return bits;
}

// An openssl key of 2048 bits (tests/data/rsa2048.pem, made with "openssl
// genrsa -traditional") with the forms openssl derives from it, once per
// test run.
struct OpensslRsa {
  TempDir dir;
  Bytes privateRecord;  // our private record form of the key
  Bytes publicDer;      // PKCS#1 RSAPublicKey, as openssl writes it
  std::string spkiPem;
  std::string pkcs1Pem;
  bool ok = false;

  OpensslRsa() {
    if (!haveOpenssl()) return;
    writeFile(dir.file("key.pem"), readFile(ZEL_TEST_DATA_DIR "/rsa2048.pem"));
    writeFile(dir.file("other.pem"), readFile(ZEL_TEST_DATA_DIR "/rsa2048-other.pem"));
    if (!openssl(dir, "rsa -in key.pem -traditional -outform DER -out key.der") ||
        !openssl(dir, "rsa -in key.pem -pubout -out spki.pem") ||
        !openssl(dir, "rsa -in key.pem -RSAPublicKey_out -out pkcs1.pem") ||
        !openssl(dir, "rsa -in key.pem -RSAPublicKey_out -outform DER -out pkcs1.der"))
      return;
    std::vector<DerItem> items = derSequence(readFile(dir.file("key.der")));
    if (items.size() != 9) return;
    const int bits = bitLength(items[1].content);
    const size_t nb = size_t(bits + 7) / 8;
    const size_t hb = size_t((bits + 1) / 2 + 7) / 8;
    appendU32(privateRecord, uint32_t(bits));
    for (int i = 1; i <= 3; i++)
      appendBigEndian(privateRecord, derUnsigned(items[i].content), nb);
    for (int i = 4; i <= 8; i++)
      appendBigEndian(privateRecord, derUnsigned(items[i].content), hb);
    publicDer = readFile(dir.file("pkcs1.der"));
    Bytes pem = readFile(dir.file("spki.pem"));
    spkiPem.assign(pem.begin(), pem.end());
    pem = readFile(dir.file("pkcs1.pem"));
    pkcs1Pem.assign(pem.begin(), pem.end());
    ok = true;
  }
};

inline const OpensslRsa& opensslRsa() {
  static const OpensslRsa key;
  return key;
}

#define NEED_OPENSSL_KEY()                                                            \
  SKIP_WITHOUT_OPENSSL();                                                             \
  ASSERT_TRUE(crypto_test::opensslRsa().ok) << "openssl could not make the test key"; \
  const crypto_test::OpensslRsa& ossl = crypto_test::opensslRsa()

// Receives its bytes only as the test feeds them; with nothing left to read
// it reports "no data now", so readers rewind or return false as they do on
// a non-blocking connection.
class TrickleInStream : public rdr::InStream {
 public:
  explicit TrickleInStream(Bytes bytes) : data_(std::move(bytes)) {
    ptr = end = checkpointPtr = base();
  }
  void feed(size_t n) {
    const char* limit = base() + data_.size();
    end = size_t(limit - end) < n ? limit : end + n;
  }
  bool allFed() const { return end == base() + data_.size(); }
  // Bytes committed by the reader's checkpoint.
  int committed() const { return int(checkpointPtr - base()); }

  uint64_t pos() override { return int(ptr - base()); }
  bool overrun(int) override { return false; }

 private:
  const char* base() const { return reinterpret_cast<const char*>(data_.data()); }
  Bytes data_;
};

// Sets RsaModulusBits for one scope.
class ModulusBits {
 public:
  static constexpr int kPriority = 40;
  explicit ModulusBits(int bits)
      : param_(plat::Configuration::global()->getIntParam("RsaModulusBits")) {
    EXPECT_TRUE(param_->setParam(std::to_string(bits).c_str(), kPriority));
  }
  ~ModulusBits() { param_->unset(kPriority, false); }
  ModulusBits(const ModulusBits&) = delete;
  ModulusBits& operator=(const ModulusBits&) = delete;

 private:
  plat::IntParameter* param_;  // not owned; static
};

}  // namespace crypto_test
