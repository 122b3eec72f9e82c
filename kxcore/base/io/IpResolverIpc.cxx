#include "io/IpResolverIpc.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "io/GetAddrInfoException.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace io {

namespace {

plat::LogSrc vlog("IpResolverIpc");

const char kCommsFailure[] = "Comms failure to IpResolveServer";

// The message's host field holds 255 bytes; a longer name would be cut into
// another name.
constexpr int kMaxHost = 255;

// A getaddrinfo failure as the server reported it: its code, its text.
class ReportedGetAddrInfoException : public GetAddrInfoException {
 public:
  ReportedGetAddrInfoException(int code, const char* text) noexcept
      : GetAddrInfoException("getaddrinfo", code) {
    setMessage(text);
  }
};

// One socket address of a result, checked before it becomes an address.
IpInfo readAddress(rdr::InStream& in) {
  int len = in.readU16();
  unsigned char buf[sizeof(sockaddr_in6)];
  if (len != sizeof(sockaddr_in) && len != sizeof(sockaddr_in6)) {
    throw plat::ProtocolError("IpResolveResult: bad address length");
  }
  const void* p = in.readBytes(buf, len);
  sa_family_t family;
  memcpy(&family, static_cast<const char*>(p) + offsetof(sockaddr, sa_family), sizeof(family));
  bool fits = (family == AF_INET && len == sizeof(sockaddr_in)) ||
              (family == AF_INET6 && len == sizeof(sockaddr_in6));
  if (!fits) throw plat::ProtocolError("IpResolveResult: bad address family");
  memcpy(buf, p, len);
  return IpInfo(reinterpret_cast<const sockaddr*>(buf), len);
}

}  // namespace

plat::LogSrc& IpResolverIpc::log() {
  return vlog;
}

IpResolverIpc::IpResolverIpc()
    : channel_(this, "IpResolverIpc"), failTimer_(this), deliveryTimer_(this) {
  channel_.addReader("IpResolveResult", this);
  setIpc(&channel_);
}

IpResolverIpc::~IpResolverIpc() {
  deleteGuard_.markDeleted();
  failTimer_.stop();
  deliveryTimer_.stop();
  immediate_.clear();
  while (!pending_.empty()) {
    Pending p = pending_.front();
    pending_.pop_front();
    if (p.callback) p.callback->ipResolverDestroyed(this);
  }
  channel_.removeReader(this);
  setIpc(nullptr);
}

void IpResolverIpc::resolve(IpResolver::Callback* callback, const char* host, int port,
                            int family) {
  try {
    IpInfo numeric(host, port);
    if (family == 0 || family == numeric.family()) {
      immediate_.push_back({callback, std::move(numeric), std::nullopt});
      deliveryTimer_.start(0);
      return;
    }
  } catch (plat::Exception&) {
    // Not a numeric address: the server looks it up.
  }
  if (plat::strLen(host) > kMaxHost) {
    immediate_.push_back({callback, IpInfo(), IpResolveException("Host name too long")});
    deliveryTimer_.start(0);
    return;
  }

  uint32_t id = nextId_++;
  pending_.push_back({id, callback});
  // A launch failure not delivered yet: this request fails with the others.
  if (failTimer_.isRunning()) return;
  if (!channel_.isAttached()) {
    try {
      launch();
    } catch (plat::Exception& e) {
      vlog.error("Failed to launch IpResolveServer: %s", e.message());
      failTimer_.start(0);
      return;
    }
  }
  try {
    rdr::OutStreamV4& os = channel_.writeMsg("IpResolve");
    os.writeString8(host);
    os.writeU32(static_cast<uint32_t>(port));
    os.writeU32(static_cast<uint32_t>(family));
    os.writeU32(id);
    os.endMsg(true);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
    // This request never reached the server intact, and a message cut off
    // halfway leaves the channel unusable: it closes, and every pending
    // request, this one included, fails from the loop.
    channel_.close(false);
    failTimer_.start(0);
  }
}

void IpResolverIpc::cancel(IpResolver::Callback* callback) {
  for (Finished& f : immediate_)
    if (f.callback == callback) f.callback = nullptr;
  for (Pending& p : pending_)
    if (p.callback == callback) p.callback = nullptr;
}

bool IpResolverIpc::processMsg(const char*, rdr::InStream& in, MsgIpc*) {
  // Everything is read before anything is done: running out of data reruns
  // this from the start of the body.
  int status = in.readU8();
  std::vector<IpInfo> addresses;
  int code = 0;
  plat::String text;
  if (status == 0) {
    int count = in.readU16();
    addresses.reserve(count);
    for (int i = 0; i < count; i++)
      addresses.push_back(readAddress(in));
  } else if (status == 1) {
    text = in.readString8(true);
  } else {
    code = static_cast<int32_t>(in.readU32());
    text = in.readString8(true);
  }
  bool haveId = !in.atEnd();
  uint32_t id = haveId ? in.readU32() : 0;

  // The request this answers: the one with its id, else (a server that
  // echoes no ids) the oldest.
  auto it = pending_.begin();
  if (haveId) {
    while (it != pending_.end() && it->id != id)
      ++it;
  }
  if (it == pending_.end()) throw plat::ProtocolError("IpResolveResult: no request waits for it");
  IpResolver::Callback* callback = it->callback;
  pending_.erase(it);

  if (status == 0) {
    for (const IpInfo& a : addresses)
      vlog.debugVerbose("Resolved %s", a.getName());
    if (callback) callback->ipResolved(this, addresses);
    return true;
  }
  vlog.debug("%s", text.str());
  // The next request starts a fresh server.
  if (pending_.empty()) channel_.close(false);
  if (!callback) return true;
  if (status == 1) {
    callback->ipResolveFailed(this, IpResolveException(text.str()));
  } else {
    callback->ipResolveFailed(this, ReportedGetAddrInfoException(code, text.str()));
  }
  return true;
}

void IpResolverIpc::closed(MsgIpc*) {
  commsFailure();
}

bool IpResolverIpc::handleTimeout(plat::Timer* timer) {
  if (timer == &deliveryTimer_) {
    deliverFinished();
  } else {
    commsFailure();
  }
  return false;
}

void IpResolverIpc::deliverFinished() {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  while (!immediate_.empty()) {
    Finished f = std::move(immediate_.front());
    immediate_.pop_front();
    if (!f.callback) continue;
    if (f.error) {
      f.callback->ipResolveFailed(this, *f.error);
    } else {
      f.callback->ipResolved(this, std::vector<IpInfo>{f.address});
    }
    if (watch.deleted()) return;
  }
}

void IpResolverIpc::commsFailure() {
  vlog.debug("%s", kCommsFailure);
  // Requests made by the callbacks meanwhile are not part of this failure.
  size_t failing = pending_.size();
  plat::DeleteGuard::Watch watch(deleteGuard_);
  for (; failing > 0 && !pending_.empty(); failing--) {
    Pending p = pending_.front();
    pending_.pop_front();
    if (!p.callback) continue;
    p.callback->ipResolveFailed(this, IpResolveException(kCommsFailure));
    if (watch.deleted()) return;
  }
}

}  // namespace io
