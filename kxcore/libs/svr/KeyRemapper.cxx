#include "svr/KeyRemapper.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("KeyRemapper");

plat::StringParameter& remapKeysParam() {
  static plat::StringParameter p("RemapKeys", plat::LocKey("svr_param_remapkeys"), "");
  return p;
}

// A number with automatic base; false when none can be read or it leaves
// the signed 32-bit range.
bool readNumber(const char*& p, uint32_t* out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 0);
  if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  p = end;
  *out = uint32_t(int32_t(v));
  return true;
}

class KeyMapParameter : public plat::ParameterChangedCallback {
 public:
  KeyMapParameter() {
    remapKeysParam().addCallback(this);
    apply();
  }
  ~KeyMapParameter() override { remapKeysParam().removeCallback(this); }
  void parameterChanged(plat::ConfigParameter*, int) override { apply(); }
  void apply() { KeyRemapper::defInstance().setMapping(remapKeysParam().getValueStr().str()); }
};

}  // namespace

KeyRemapper& KeyRemapper::defInstance() {
  static KeyRemapper map;
  (void)kRegistered;
  return map;
}

namespace {
KeyMapParameter keyMapFollower;
}  // namespace

void KeyRemapper::setMapping(const char* text) {
  map_.clear();
  if (!text || !*text) return;
  const std::string all(text);
  size_t start = 0;
  for (;;) {
    const size_t comma = all.find(',', start);
    const std::string element =
        all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const char* p = element.c_str();
    uint32_t from = 0, to = 0;
    bool ok = readNumber(p, &from);
    bool swap = false;
    if (ok) {
      if (p[0] == '-' && p[1] == '>') {
        p += 2;
      } else if (p[0] == '<' && p[1] == '>') {
        p += 2;
        swap = true;
      } else {
        ok = false;
      }
    }
    if (ok) ok = readNumber(p, &to);
    if (!ok) {
      vlog.writef(0, "warning: bad mapping '%s'", element.c_str());
    } else {
      map_[from] = to;
      if (swap) map_[to] = from;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

uint32_t KeyRemapper::remap(uint32_t keysym) const {
  auto it = map_.find(keysym);
  return it == map_.end() ? keysym : it->second;
}

}  // namespace svr
