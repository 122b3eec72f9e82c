/*
 * Loads test data from ZEL_TEST_DATA_DIR and turns it into strings, byte buffers and key objects
 * for comparison with the library's results. The file loaders all read through fixtureText, so a
 * missing file throws with its name instead of being compared as empty text.
 */
#pragma once

// The keys, identifiers and signatures that data/make-fixtures.sh made with
// the openssl command.

#include <fstream>
#include <sstream>
#include <string>

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "plat/BinToHex.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "rdr/MemInStream.h"

namespace pubKeyTest {

inline std::string fixtureText(const std::string& name) {
  std::ifstream f(std::string(ZEL_TEST_DATA_DIR) + "/" + name);
  if (!f) throw std::runtime_error("missing fixture " + name);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  // Line ends are cut because tests compare this text directly with the output of toHex.
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}

inline plat::MBuf<unsigned char> fixtureBytes(const std::string& name) {
  return plat::hexToBinOrThrow(fixtureText(name).c_str());
}

inline std::string toHex(const plat::MBuf<unsigned char>& b) {
  std::unique_ptr<char[]> h(plat::binToHex(b.length(), b.data()));
  return h.get();
}

inline plat::SharedPtr<crypto::RsaPublicKey> rsaFixture(const std::string& key) {
  plat::SharedPtr<crypto::RsaPublicKey> k(new crypto::RsaPublicKey);
  k->readPem(fixtureText(key + ".pub.pem").c_str());
  return k;
}

inline crypto::EcKey::Curve curveOf(const std::string& key) {
  // Any name but p256 and p384 selects P521.
  return key == "p256" ? crypto::EcKey::P256
         : key == "p384" ? crypto::EcKey::P384
                         : crypto::EcKey::P521;
}

// From the point that openssl wrote, in our own wire form.
inline plat::SharedPtr<crypto::EcKey> ecFixture(const std::string& key) {
  plat::MBuf<unsigned char> point = fixtureBytes(key + ".point.hex");
  std::string wire = "\xff\xfe\xcd\x5a";
  // One byte holds the length: even an uncompressed P-521 point takes 1 + 2 * 66 = 133 bytes.
  wire += char(point.length());
  // Appended with its length, since a point may contain zero bytes.
  wire.append(reinterpret_cast<const char*>(point.data()), point.length());
  plat::SharedPtr<crypto::EcKey> k(new crypto::EcKey(curveOf(key)));
  rdr::MemInStream in(wire.data(), int(wire.size()));
  if (!k->readPublic(in)) throw std::runtime_error("short EC key " + key);
  return k;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
inline bool isRsa(const std::string& key) { return key.rfind("rsa", 0) == 0; }

}  // namespace pubKeyTest
