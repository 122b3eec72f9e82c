#include "plat/svc/readWriteStrings.h"

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace plat {

namespace {
// Bounds what a peer can make us allocate for one map.
constexpr unsigned kMaxEntries = 1024;
}  // namespace

void writeStringMap(rdr::OutStream& os, const StrMap& sm) {
  PLAT_ASSERT_RAISE(sm.size() < 1025);
  os.writeU32(static_cast<uint32_t>(sm.size()));
  for (const auto& [key, value] : sm) {
    os.writeString32(key.get());
    os.writeString32(value.get());
  }
}

StrMap readStringMap(rdr::InStream& is, int maxLen, bool repairUtf8) {
  uint32_t count = is.readU32();
  if (count > kMaxEntries)
    throw ExceptionFmt("readStringMap number of entries outside range: %d",
                       static_cast<int>(count));
  unsigned limit = maxLen < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(maxLen);
  StrMap sm;
  for (uint32_t i = 0; i < count; i++) {
    String key = is.readString32(limit, repairUtf8);
    String value = is.readString32(limit, repairUtf8);
    auto it = sm.find(key.get());
    if (it == sm.end())
      sm.emplace(std::move(key), std::move(value));
    else
      it->second = std::move(value);  // a repeated key keeps the last value
  }
  return sm;
}

}  // namespace plat
