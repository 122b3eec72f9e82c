/*
 * Checks how the two PSKs and an optional peer hash travel as name=hex entries in a string set.
 * Tests fill the set through writePskParams or by hand, and readPskParams either returns the bytes
 * or throws; failureOf turns that outcome into text the tables can compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestHex.h"
#include "crypto/PskParams.h"
#include "plat/Exception.h"

using crypto_test::toHex;

namespace {

plat::MBuf<unsigned char> buf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()),
                                   true);
}

std::string str(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

// Gives "ok" or the exception's message. Without wantHash the reader gets a null pointer, which
// tells it that no peer hash is expected.
std::string failureOf(const plat::StrSet& params, bool wantHash) {
  plat::MBuf<unsigned char> my, peer, hash;
  try {
    crypto::readPskParams(params, my, peer, wantHash ? &hash : nullptr);
  } catch (plat::Exception& e) {
    return e.message();
  }
  return "ok";
}

TEST(PskParams, EntriesAreLowerCaseHexAndReadBack) {
  plat::StrSet params;
  // An unrelated entry must not disturb the reading.
  params.insert(plat::String("other=1"));
  crypto::writePskParams(params, buf("\x01\xab"), buf("peer"), buf("\xff"));
  EXPECT_EQ(params.count("myPsk=01ab"), 1u);
  EXPECT_EQ(params.count("peerPsk=70656572"), 1u);
  EXPECT_EQ(params.count("peerRsaHash=ff"), 1u);

  plat::MBuf<unsigned char> my, peer, hash;
  crypto::readPskParams(params, my, peer, &hash);
  EXPECT_EQ(toHex(my.data(), my.length()), "01ab");
  EXPECT_EQ(str(peer), "peer");
  EXPECT_EQ(toHex(hash.data(), hash.length()), "ff");
  EXPECT_TRUE(my.isSecure());
  EXPECT_TRUE(peer.isSecure());
}

// One combination of what the set holds and what the reader asks for. A mismatch in either
// direction is refused.
struct PresenceCase {
  const char* name;
  bool withHashEntry;
  bool wantHash;
  const char* result;
};
const PresenceCase kPresenceCases[] = {
    {"hash present and wanted", true, true, "ok"},
    {"hash absent and not wanted", false, false, "ok"},
    {"hash present, not wanted", true, false, "PSK not available for connection"},
    {"hash wanted, absent", false, true, "PSK not available for connection"},
};

TEST(PskParams, PeerHashMustBePresentExactlyWhenAsked) {
  for (const auto& c : kPresenceCases) {
    SCOPED_TRACE(c.name);
    plat::StrSet params;
    // Rows without a hash entry pass an empty buffer, which has to leave the entry out for the
    // last row to be refused.
    crypto::writePskParams(params, buf("m"), buf("p"),
                           c.withHashEntry ? buf("h") : plat::MBuf<unsigned char>());
    EXPECT_EQ(failureOf(params, c.wantHash), c.result);
  }
}

TEST(PskParams, MissingOrBadEntriesAreRefused) {
  plat::StrSet noPeer;
  noPeer.insert(plat::String("myPsk=00"));
  EXPECT_EQ(failureOf(noPeer, false), "PSK not available for connection");
  plat::StrSet badHex;
  // The length is even but "g" is no hex digit. Both PSK entries are present, so the refusal is
  // about the hex and not about a missing entry.
  badHex.insert(plat::String("myPsk=0g"));
  badHex.insert(plat::String("peerPsk=00"));
  EXPECT_EQ(failureOf(badHex, false), "Bad hex string");
}

}  // namespace
