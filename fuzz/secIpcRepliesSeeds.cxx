// Seeds of the coprocess-reply harness: the replies of every status, in
// the orders a coprocess sends them.

#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "kxauth/SSessionWithPerms.h"
#include "rdr/MemOutStream.h"

using rfbtest::Bytes;

namespace {

// Frames one reply: a u8 of flags, a u16 body length and the body. The length is taken from the
// body itself, so the two agree in every record built here.
std::string record(unsigned flags, const std::string& body) {
  return Bytes().u8(flags).u16(unsigned(body.size())).raw(body).s;
}

// Builds the session with the real class and its own writeTo, so the seed follows the format of
// that class. The copy is made by length, which keeps zero bytes and outlives the stream.
std::string session(const char* name, const char* perms) {
  kxauth::SSessionWithPerms s;
  s.name = plat::String(name);
  s.permissions.parse(perms);
  s.texts.emplace_back("SystemAuth");
  rdr::MemOutStream os;
  s.writeTo(os);
  return std::string(os.data(), size_t(os.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string more = record(2, Bytes().u8(0).raw("\1\1").s);
  const std::string last = record(0, Bytes().u8(1).u32(0).s);
  const std::vector<std::string> verdicts = {
      record(2, Bytes().u8(2).str8("bob").raw(session("bob", "d")).u8(0).s),
      record(2, Bytes().u8(2).str8("bob").raw(session("bob", "0")).u8(0).s),
      record(2, Bytes().u8(2).str8("").raw(session("", "d")).u8(1).u32(2).s),
      record(0, Bytes().u8(3).str8("refused").str8("Refused").u8(13).s),
      record(1, Bytes().u8(0).raw("late").s),
      record(4, Bytes().u8(0).s),
  };
  std::vector<std::string> seeds;
  for (int mode = 0; mode < 4; mode++)
    for (const std::string& v : verdicts) {
      // Each mode byte meets each verdict twice, at the end of the replies and with a further
      // record behind it: 4 modes, 6 verdicts and 2 orders make 48 seeds.
      seeds.push_back(std::string(1, char(mode)) + more + last + v);
      seeds.push_back(std::string(1, char(mode)) + more + v + more);
    }
  return seeds;
}
