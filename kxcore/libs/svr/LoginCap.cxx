#include "svr/LoginCap.h"

#include "io/Blacklist.h"
#include "plat/LogSrc.h"

namespace svr {

LoginCap::LoginCap(plat::LogSrc& log, int maxPerHost)
    : log_(log), max_(maxPerHost > 0 ? maxPerHost : 1) {}

bool LoginCap::admit(const char* host) {
  Host& h = hosts_[io::Blacklist::normalise(host)];
  if (h.pending < max_) {
    h.pending++;
    return true;
  }
  if (h.refused++ == 0)
    log_.writef(10, "%s has %d connections still to authenticate: refusing more", host, max_);
  return false;
}

void LoginCap::release(const char* host) {
  auto it = hosts_.find(io::Blacklist::normalise(host));
  if (it == hosts_.end() || it->second.pending <= 0) return;
  Host& h = it->second;
  if (--h.pending < max_ && h.refused) {
    log_.writef(10, "%s: %u connections refused while it had %d still to authenticate", host,
                h.refused, max_);
    h.refused = 0;
  }
  if (h.pending == 0) hosts_.erase(it);
}

int LoginCap::pending(const char* host) const {
  auto it = hosts_.find(io::Blacklist::normalise(host));
  return it == hosts_.end() ? 0 : it->second.pending;
}

}  // namespace svr
