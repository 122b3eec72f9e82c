#include "rfb/ManagedColourMap.h"

#include <algorithm>
#include <utility>

namespace rfb {

ManagedColourMap::ManagedColourMap(int count)
    : count_(count > 0 ? count : 0), entries_(new Rgb[size_t(count_)]) {}

void ManagedColourMap::lookup(int index, Rgb* out) const {
  if (index >= 0 && index < count_) *out = entries_[size_t(index)];
}

void ManagedColourMap::set(int index, const Rgb& c) {
  if (index >= 0 && index < count_) entries_[size_t(index)] = c;
}

void ManagedColourMap::replace(int count, std::unique_ptr<Rgb[]> entries) {
  count_ = entries ? std::max(count, 0) : 0;
  entries_ = std::move(entries);
}

}  // namespace rfb
