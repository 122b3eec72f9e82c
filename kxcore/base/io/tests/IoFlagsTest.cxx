// Flags that carry a secret are dropped by prefix, on the connection and on
// the connection it wraps, and do not travel on afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "io/IoWrapper.h"
#include "rdr/MemOutStream.h"

using io_test::SocketPair;

namespace {

// The order matters: names() lists flags as the set iterates them and the tests compare element by
// element, so a new entry has to go where the set would put it. "myPskx" shares its letters with
// "myPsk=" but lacks the equals sign, which shows that the whole prefix has to match.
const std::vector<std::string> kFlags = {"incoming", "myPsk=00ff", "myPsk=11ee", "myPskx",
                                         "peerPsk=abcd", "requiresPsk", "user=anna"};

std::vector<std::string> names(const io::IoFlags& flags) {
  std::vector<std::string> out;
  for (const plat::String& f : flags)
    out.emplace_back(f.str());
  return out;
}

TEST(IoFlags, DropRemovesEveryFlagWithThePrefixAndKeepsTheRest) {
  struct Case {
    const char* prefix;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"myPsk=", {"incoming", "myPskx", "peerPsk=abcd", "requiresPsk", "user=anna"}},
      {"peerPsk=", {"incoming", "myPsk=00ff", "myPsk=11ee", "myPskx", "requiresPsk", "user=anna"}},
      {"requiresPsk", {"incoming", "myPsk=00ff", "myPsk=11ee", "myPskx", "peerPsk=abcd",
                       "user=anna"}},
      {"nothing=", kFlags},
      {"", {}},
  };
  // Dropping "myPsk=" takes out both entries that start with it and leaves five of the seven. Each
  // case fills a fresh set, because dropping changes the set in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    io::IoFlags flags;
    for (const std::string& f : kFlags)
      flags.emplace(f.c_str());
    io::dropIoFlags(flags, c.prefix);
    EXPECT_EQ(names(flags), c.left);
  }
}

TEST(IoFlags, DroppedFlagsLeaveTheWrappedConnectionAndTheTransferState) {
  io::FdSelectManager mgr(true);
  SocketPair pair;
  auto* inner = new io::FdIo(pair.release(0));
  for (const std::string& f : kFlags)
    inner->addFlag(f.c_str());
  // Self-deleting once shut down, from the loop.
  auto* wrapper = new io::IoWrapper(inner, nullptr);
  // Dropped through the wrapper only; the checks on the inner connection show that the call
  // reaches it too.
  wrapper->dropFlags("myPsk=");
  wrapper->dropFlags("peerPsk=");
  const std::vector<std::string> left = {"incoming", "myPskx", "requiresPsk", "user=anna"};
  EXPECT_EQ(names(wrapper->getFlags()), left);
  EXPECT_EQ(names(inner->getFlags()), left);
  // Looks for the secret values rather than the flag names, so a value written in another form of
  // entry would be found as well. The user flag has to be present, since otherwise a state that
  // carried no flags at all would pass.
  for (io::Io* io : {static_cast<io::Io*>(wrapper), static_cast<io::Io*>(inner)}) {
    rdr::MemOutStream os;
    io->writeTransferState(os);
    const std::string bytes(os.data(), size_t(os.length()));
    EXPECT_EQ(bytes.find("00ff"), std::string::npos);
    EXPECT_EQ(bytes.find("abcd"), std::string::npos);
    EXPECT_NE(bytes.find("user=anna"), std::string::npos);
  }
  wrapper->shutdown(false, false);
  io_test::runPasses(mgr);
}

}  // namespace
