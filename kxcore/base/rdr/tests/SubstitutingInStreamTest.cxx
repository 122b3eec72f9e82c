/*
 * Drives a SubstitutingInStream, which copies the text of a stream below it and replaces names
 * that start with a dollar by values from a Substitutor. One table of texts serves two tests: one
 * reads from memory in a single run, the other lets the bytes trickle in and retries after each
 * block. The remaining tests cover the name limit, moving back and forth around a checkpoint, long
 * runs of empty values, and who deletes the stream below. Positions are counted in bytes
 * delivered, after substitution.
 */
#include "rdr/SubstitutingInStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "plat/String.h"
#include "rdr/MemInStream.h"

namespace {

// Bytes that arrive through feed(), a few at a time per refill, like data
// on a non-blocking socket. The buffer never moves, as a wrapping stream's
// window lies in it.
class TrickleInStream : public rdr::InStream {
 public:
  // The window starts empty, so the first read goes to overrun().
  explicit TrickleInStream(int chunk) : chunk_(chunk) { ptr = end = checkpointPtr = buf_; }
  void feed(const std::string& bytes) {
    // Space is not reused, so everything fed to one stream must fit in the 256 bytes of buf_
    // together.
    memcpy(buf_ + fed_, bytes.data(), bytes.size());
    fed_ += int(bytes.size());
  }
  void feedEnd() { ended_ = true; }
  int pending() const { return int(buf_ + fed_ - end); }

  uint64_t pos() override { return int(ptr - buf_); }
  // Releases at most chunk_ bytes per call, whatever was asked for: with a chunk of 3 and 5 bytes
  // pending, one call gives 3 and the next 2. With nothing pending it returns false, meaning wait,
  // unless feedEnd() was called, which turns the same state into the end of the stream.
  bool overrun(int) override {
    if (pending() == 0) {
      if (ended_) throw rdr::EndOfStream("End of test stream");
      return false;
    }
    end += pending() < chunk_ ? pending() : chunk_;
    return true;
  }

 private:
  char buf_[256];
  int fed_ = 0;
  int chunk_;
  bool ended_ = false;
};

// Knows a fixed set of names; counts what it is asked.
class TableSubstitutor : public rdr::Substitutor {
 public:
  char* substitute(const char* name) override {
    asked++;
    auto it = values.find(name);
    // Null says the name is unknown and its text stays; an empty value, as for $E, removes the
    // name.
    return it == values.end() ? nullptr : plat::strDup(it->second.c_str());
  }
  std::map<std::string, std::string> values = {
      {"$AB", "xyz"}, {"$E", ""}, {"$D", "a$ABb"}, {"$LONGNAME", "long"}};
  int asked = 0;
};

// Reads a byte at a time until the end.
std::string readAll(rdr::InStream& in) {
  std::string out;
  try {
    // Only EndOfStream ends this loop, so the stream must have a real end.
    for (;;)
      out += char(in.readU8());
  } catch (rdr::EndOfStream&) {
  }
  return out;
}

struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};
const TextCase kTexts[] = {
    {"known name", "a$ABc", "axyzc"},
    {"unknown name passes", "a$AXc", "a$AXc"},
    {"text ends inside a candidate", "text$A", "text$A"},
    {"lone dollar at the end", "end$", "end$"},
    {"names back to back", "$AB$AB", "xyzxyz"},
    {"dollar before a name", "$$AB", "$xyz"},
    {"shortest known name wins", "$ABC", "xyzC"},
    {"empty value removes the name", "x$E y", "x y"},
    {"value with a dollar is not substituted again", "<$D>", "<a$ABb>"},
    {"name at the limit", "($LONGNAME)", "(long)"},
    {"known name at the start of a long run", "$ABCDEFGHIJKLMNOPQRST", "xyzCDEFGHIJKLMNOPQRST"},
    {"more than the limit never forms a name", "$XBCDEFGHIJKLMNOPQRST$", "$XBCDEFGHIJKLMNOPQRST$"},
    {"empty text", "", ""},
    {"no dollar at all", "plain text", "plain text"},
};

TEST(SubstitutingInStream, ReplacesKnownNamesOnly) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.name);
    TableSubstitutor subst;
    rdr::MemInStream mem(c.text.data(), int(c.text.size()));
    rdr::SubstitutingInStream s(&mem, &subst, 15, false);
    EXPECT_EQ(readAll(s), c.expected);
    // The position counts output: "x$E y" has 5 bytes but gives "x y", so it ends at 3.
    EXPECT_EQ(s.pos(), int(c.expected.size()));
  }
}

TEST(SubstitutingInStream, NameLimitCountsTheDollar) {
  struct Case {
    int limit;
    std::string expected;
  };
  // $LONGNAME has 9 characters with its dollar, so a limit of 9 finds it and 8 does not.
  const Case kCases[] = {{9, "(long)"}, {8, "($LONGNAME)"}, {0, "($LONGNAME)"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.limit);
    TableSubstitutor subst;
    const std::string text = "($LONGNAME)";
    rdr::MemInStream mem(text.data(), int(text.size()));
    rdr::SubstitutingInStream s(&mem, &subst, c.limit, false);
    EXPECT_EQ(readAll(s), c.expected);
  }
}

// The bytes arrive in two parts, split at every point, and a reader that
// sets a checkpoint after each byte retries when it runs dry.
TEST(SubstitutingInStream, SameResultAtEverySplitPoint) {
  for (const auto& c : kTexts) {
    // Split 0 starts with no bytes at all. A split at the full size delivers all the text but not
    // yet the news that it ended, so a trailing "$A" must be held back until then.
    for (size_t split = 0; split <= c.text.size(); split++) {
      SCOPED_TRACE(std::string(c.name) + " split " + std::to_string(split));
      TableSubstitutor subst;
      TrickleInStream feed(3);
      rdr::SubstitutingInStream s(&feed, &subst, 15, false);
      feed.feed(c.text.substr(0, split));
      bool fedAll = false;
      std::string out;
      // The bound turns endless blocking into a failed comparison instead of a hang.
      for (int attempts = 0; attempts < 1000; attempts++) {
        try {
          out += char(s.readU8());
          s.setCheckpoint();
        } catch (rdr::BlockException&) {
          // Once all bytes are released and the end is announced, the stream below throws
          // EndOfStream, so a block here would be the substituting stream's own doing.
          ASSERT_FALSE(fedAll && feed.pending() == 0) << "blocked with everything fed";
          if (!fedAll) {
            feed.feed(c.text.substr(split));
            feed.feedEnd();
            fedAll = true;
          }
        } catch (rdr::EndOfStream&) {
          break;
        }
      }
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST(SubstitutingInStream, RewindReturnsToACheckpointInsideAValue) {
  struct Case {
    const char* name;
    std::string text;
    int before;  // bytes read before the checkpoint
    int after;   // bytes read after it, before the rewind
  };
  // In the first case "axyzc" is read up to "ax", the checkpoint falls inside the value, "y" is
  // read, and after the rewind "yzc" must follow.
  const Case kCases[] = {
      {"checkpoint and rewind inside one value", "a$ABc", 2, 1},
      {"read on past the value", "a$ABc", 2, 3},
      {"read on into a second value", "a$ABc$ABd", 3, 4},
      {"checkpoint at the value's end", "a$ABc", 4, 1},
      {"checkpoint outside, read into a value", "ab$ABc", 1, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TableSubstitutor subst;
    rdr::MemInStream mem(c.text.data(), int(c.text.size()));
    rdr::SubstitutingInStream s(&mem, &subst, 15, false);
    std::string whole;
    {
      // The expected text comes from a second stream that is read straight through, without a
      // checkpoint.
      TableSubstitutor reference;
      rdr::MemInStream mem2(c.text.data(), int(c.text.size()));
      rdr::SubstitutingInStream r(&mem2, &reference, 15, false);
      whole = readAll(r);
    }
    for (int i = 0; i < c.before; i++)
      s.readU8();
    s.setCheckpoint();
    EXPECT_EQ(s.pos(), c.before);
    for (int i = 0; i < c.after; i++)
      s.readU8();
    s.rewind();
    EXPECT_EQ(s.pos(), c.before);
    EXPECT_EQ(readAll(s), whole.substr(c.before));
  }
}

TEST(SubstitutingInStream, RepositionSkipsForwardFromTheCheckpoint) {
  TableSubstitutor subst;
  const std::string text = "0$AB1$AB2";
  rdr::MemInStream mem(text.data(), int(text.size()));
  rdr::SubstitutingInStream s(&mem, &subst, 15, false);
  s.readU8();
  s.setCheckpoint();
  // The output is "0xyz1xyz2" and the checkpoint is at 1. The skip runs over "xyz1x" into the
  // second value; position 3, counted from the start of the stream, is the "z" of the first.
  s.skip(5);
  s.reposition(3);
  EXPECT_EQ(readAll(s), "z1xyz2");
}

TEST(SubstitutingInStream, ManyEmptyValuesInARow) {
  TableSubstitutor subst;
  std::string text;
  // A single read has to pass 100000 names before it finds a byte to return, so work that nested a
  // call per name would show up as stack depth.
  for (int i = 0; i < 100000; i++)
    text += "$E";
  text += "!";
  rdr::MemInStream mem(text.data(), int(text.size()));
  rdr::SubstitutingInStream s(&mem, &subst, 15, false);
  EXPECT_EQ(readAll(s), "!");
}

TEST(SubstitutingInStream, DeletesAnOwnedUnderlyingStream) {
  // Static, because a local struct cannot use an automatic variable of the function around it.
  static int deleted = 0;
  struct Counted : rdr::MemInStream {
    using rdr::MemInStream::MemInStream;
    ~Counted() override { deleted++; }
  };
  TableSubstitutor subst;
  const bool kOwns[] = {false, true};
  for (bool owns : kOwns) {
    SCOPED_TRACE(owns);
    deleted = 0;
    Counted* mem = new Counted("$AB", 3);
    {
      rdr::SubstitutingInStream s(mem, &subst, 15, owns);
      s.readU8();
      s.setCheckpoint();  // keeps the value for a rewind
    }
    // Checked after the inner block, when the substituting stream is gone. Only an unowned stream
    // is still there to delete below.
    EXPECT_EQ(deleted, owns ? 1 : 0);
    if (!owns) delete mem;
  }
}

}  // namespace
