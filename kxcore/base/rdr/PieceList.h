#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace rdr {

// Bytes from many places that go out end to end as one run: an update's
// rectangle headers and bodies, built once and sent to every viewer that
// shares it. Built on one thread, then only read, from any thread.
class PieceList {
 public:
  // Empty pieces are left out.
  void add(const void* data, size_t len) {
    if (len == 0) return;
    data_.push_back(static_cast<const char*>(data));
    ends_.push_back(size() + len);
  }
  void reserve(size_t pieces) {
    data_.reserve(pieces);
    ends_.reserve(pieces);
  }
  size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
  size_t pieces() const { return ends_.size(); }
  // The bytes from offset on (below size()) that lie end to end, up to
  // the end of their piece.
  const char* at(size_t offset, size_t* len) const {
    const size_t i = size_t(std::upper_bound(ends_.begin(), ends_.end(), offset) - ends_.begin());
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    *len = ends_[i] - offset;
    return data_[i] + (offset - begin);
  }

 private:
  std::vector<const char*> data_;
  std::vector<size_t> ends_;  // of each piece, from the list's start
};

}  // namespace rdr
