/*
 * Checks a tagged input stream whose tag verdict comes later from outside, not from checkTag.
 * SumOutStream writes two small records to memory, and DeferringInStream reads them back while its
 * checkTag never approves. Each test first sees the stream pending, then calls decideTag and looks
 * at what the reader may have.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/TaggedInStream.h"
#include "crypto/TaggedOutStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// Plaintext records with a one-byte tag; the reader leaves every decision
// to its owner.
class SumOutStream : public crypto::TaggedOutStream {
 public:
  explicit SumOutStream(rdr::OutStream* u) : crypto::TaggedOutStream(u, 64, 1) {}

 protected:
  // Sums body as it stands, modulo 256, and leaves it unchanged.
  void seal(const unsigned char*, unsigned char* body, int length, unsigned char* tag) override {
    unsigned char sum = 0;
    for (int i = 0; i < length; i++)
      sum = static_cast<unsigned char>(sum + body[i]);
    *tag = sum;
  }
  void serializeCipher(rdr::OutStream&) override {}
  void unserializeCipher(rdr::InStream&) override {}
};

class DeferringInStream : public crypto::TaggedInStream, public crypto::TaggedInStream::Callback {
 public:
  explicit DeferringInStream(rdr::InStream* u) : crypto::TaggedInStream(u, 1, 64, false) {
    // Makes the object its own callback, so that decideTag reports back through tagDecided and the
    // tests can count the calls.
    cb = this;
  }
  int decided = 0;

 protected:
  void startMessage(const unsigned char*, int) override {}
  void addData(unsigned char*, int) override {}
  // False does not raise an error in this set-up: check returns false and the record stays pending
  // until decideTag.
  bool checkTag(const unsigned char*) override { return false; }
  void serializeCipher(rdr::OutStream&) override {}
  void unserializeCipher(rdr::InStream&) override {}
  void tagDecided(crypto::TaggedInStream*) override { decided++; }
};

// The flush after each write closes a record, so the two texts travel under separate tags.
std::string twoRecords() {
  rdr::MemOutStream wire;
  SumOutStream out(&wire);
  out.writeBytes("first", 5);
  out.flush();
  out.writeBytes("second", 6);
  out.flush();
  return std::string(wire.data(), wire.length());
}

TEST(TaggedInStream, DeferredDecisionReleasesTheRecord) {
  const std::string wire = twoRecords();
  rdr::MemInStream underlying(wire.data(), int(wire.size()));
  DeferringInStream in(&underlying);
  EXPECT_FALSE(in.check(false, 1));
  EXPECT_TRUE(in.pending());
  EXPECT_FALSE(in.check(false, 1));  // still undecided
  // A null argument accepts the record; a string refuses it and becomes the message of the
  // exception.
  in.decideTag(nullptr);
  EXPECT_EQ(in.decided, 1);
  char first[5];
  const void* p = in.readBytes(first, 5);
  EXPECT_EQ(std::string(static_cast<const char*>(p), 5), "first");
}

TEST(TaggedInStream, DeferredRefusalFailsEveryLaterRead) {
  const std::string wire = twoRecords();
  rdr::MemInStream underlying(wire.data(), int(wire.size()));
  DeferringInStream in(&underlying);
  EXPECT_FALSE(in.check(false, 1));
  in.decideTag("Signature check failed");
  EXPECT_EQ(in.decided, 1);
  // Two rounds, because the refusal has to persist after it has been thrown once.
  for (int i = 0; i < 2; i++) {
    try {
      in.check(false, 1);
      FAIL() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "Signature check failed");
    }
  }
  // No byte of the refused record has become readable.
  EXPECT_EQ(in.nUnread(), 0);
}

}  // namespace
