#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace svr {

// The process-wide map of `RemapKeys`: viewer keysyms to the keysyms the
// desktop receives. Every RFB server passes each viewer key through it.
class KeyRemapper {
 public:
  // Replaces the whole map by the parse of text ("0xA->0xB" maps,
  // "0xA<>0xB" swaps, elements separated by ','); bad elements are logged
  // and skipped.
  void setMapping(const char* text);
  uint32_t remap(uint32_t keysym) const;
  size_t size() const { return map_.size(); }
  // Follows `RemapKeys`.
  static KeyRemapper& defInstance();

 private:
  std::map<uint32_t, uint32_t> map_;
};

}  // namespace svr
