// Seeds of the root coprocess harness: each request of the channel alone,
// well formed and cut short, and all of them in a row.

#include <string>
#include <vector>

#include "plat/MBuf.h"
#include "plat/svc/ObfPasswd.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

// Builds the byte strings the root coprocess harness starts from. Body assembles a request's
// fields, frame wraps them with the request name as one message, and fuzzSeeds puts a split byte
// before the result. The harness cuts the remaining bytes at length * split / 255, so 0 and 255
// leave one of its two writes empty.
std::vector<std::string> fuzzSeeds();

namespace {

// Each writer returns the same object, so a request is one chained expression. The chain must end
// in str(), which copies the bytes out before the temporary Body is destroyed.
class Body {
 public:
  Body& u8(int v) {
    out.writeU8(uint8_t(v));
    return *this;
  }
  Body& u16(int v) {
    out.writeU16(uint16_t(v));
    return *this;
  }
  Body& u32(uint32_t v) {
    out.writeU32(v);
    return *this;
  }
  Body& s8(const char* s) {
    out.writeString8(s);
    return *this;
  }
  Body& s32(const char* s) {
    out.writeString32(s);
    return *this;
  }
  Body& password(const char* p) {
    plat::writeObfPasswd(out, p);
    return *this;
  }
  Body& raw(const std::string& s) {
    out.writeBytes(s.data(), int(s.size()));
    return *this;
  }
  // The explicit length keeps zero bytes, which the number fields contain.
  std::string str() { return std::string(static_cast<const char*>(out.data()), size_t(out.length())); }

 private:
  rdr::MemOutStream out;
};

// The body goes in as raw bytes without a length of its own; startMsg and endMsg mark the
// message's bounds.
std::string frame(const char* name, const std::string& body) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeString8(name);
  v4.writeBytes(body.data(), int(body.size()));
  v4.endMsg(true);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  // An answer set of one text answer "pam0".
  const std::string answers = Body().u16(1).s8("pam0").u8(1).s32("123456").str();
  // The order matters for the joined seed: ItcPamBegin comes before its Continue and End, and
  // printerTidy after the requests that name a queue.
  const std::vector<std::pair<const char*, std::string>> requests = {
      {"UpcPam", Body().s8("daemon").password("secret").s8("de_DE.UTF-8").s8("zelserver").u8(1).str()},
      {"UpcPam", Body().s8("daemon").password("secret").s8("").s8("../etc/x").u8(0).str()},
      {"UacPam", Body().s8("daemon").password("").s8("fr").s8("zelserver").str()},
      {"ItcPamBegin", Body().s32("daemon").s8("").s8("zelserver").u8(1).str()},
      {"ItcPamContinue", Body().u32(0).raw(answers).str()},
      {"ItcPamEnd", Body().u32(0).str()},
      {"gss", Body().u8(1).str()},
      {"gss", Body().u8(2).u32(1).str()},
      {"gss", Body().u8(3).u32(1).u16(4).raw("\x60\x02\x01\x00").str()},
      {"gss", Body().u8(4).u32(1).str()},
      {"gss", Body().u8(5).str()},
      {"printerAdd",
       Body().s8("new").s8("desc").s8("/p.ppd").s8("1000@h").s8("").s8("s").str()},
      {"printerAdd", Body().s8("x").s8("d").s8("p").s8("1000@h").s8("a").s8("x/5@y").str()},
      {"printerRem", Body().s8("mine").str()},
      {"printerRem", Body().s8("theirs").str()},
      {"printerSetAllowed", Body().s8("mine").s8("").str()},
      {"printerTidy", ""},
      {"unknownRequest", "abc"},
  };
  std::vector<std::string> seeds;
  std::string all;
  for (const auto& r : requests) {
    const std::string whole = frame(r.first, r.second);
    all += whole;
    for (char split : {'\0', '\x80', '\xff'}) {
      seeds.push_back(std::string(1, split) + whole);
      // The body is halved before framing, so the message itself is complete but its fields run
      // out: "abc" becomes "a".
      seeds.push_back(std::string(1, split) +
                      frame(r.first, r.second.substr(0, r.second.size() / 2)));
    }
  }
  // With 1000 joined bytes, the middle values split at 250, 501 and 752.
  for (char split : {'\0', '\x40', '\x80', '\xc0', '\xff'})
    seeds.push_back(std::string(1, split) + all);
  return seeds;
}
