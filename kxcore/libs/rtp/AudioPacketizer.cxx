#include "rtp/AudioPacketizer.h"

#include <algorithm>

namespace rtp {

size_t appendPackets(RtpPacketList& to, RtpPacketList& from, size_t limit) {
  if (to.empty()) {
    to.swap(from);
  } else {
    to.insert(to.end(), from.begin(), from.end());
  }
  from.clear();
  if (to.size() <= limit) return 0;
  // One move of the newest to the front, however many go.
  const size_t drop = to.size() - limit;
  to.erase(to.begin(), to.begin() + std::ptrdiff_t(drop));
  return drop;
}

}  // namespace rtp
