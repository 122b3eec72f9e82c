#include "io/PortDgramSwitch.h"

#include <iterator>

#include <vector>

#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitchCallback.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"

namespace io {

PacketAcceptor::~PacketAcceptor() = default;
IpPacketAcceptor::~IpPacketAcceptor() = default;
DgramSwitch::~DgramSwitch() = default;

PortDgramSwitch::PortDgramSwitch(const plat::SharedPtr<Dgram>& inner,
                                 PortDgramSwitchCallback* callback)
    : inner_(inner), callback_(callback), idleTimer_(this) {
  inner_->setHandler(this);
}

PortDgramSwitch::~PortDgramSwitch() {
  deleteGuard_.markDeleted();
  idleTimer_.stop();
  // Other holders may keep the endpoint; it must not call into a dead switch.
  if (inner_) inner_->setHandler(nullptr);
}

void PortDgramSwitch::registerAcceptor(PacketAcceptor* acceptor, int ownPort, int peerPort,
                                       bool add) {
  uint32_t key =
      static_cast<uint32_t>(ownPort & 0xffff) | (static_cast<uint32_t>(peerPort & 0xffff) << 16);
  auto it = acceptors_.find(key);
  PLAT_ASSERT(it == acceptors_.end() || it->second == acceptor);
  if (add) {
    acceptors_[key] = acceptor;
    return;
  }
  if (it == acceptors_.end()) return;
  acceptors_.erase(it);
  if (plat::TimerManager::current()) idleTimer_.start(0);
}

bool PortDgramSwitch::hasAssociations() const {
  return !acceptors_.empty() && acceptors_.rbegin()->first > 0xffff;
}

int PortDgramSwitch::associationCount() const {
  return int(std::distance(acceptors_.upper_bound(0xffff), acceptors_.end()));
}

void PortDgramSwitch::notifyAll(const plat::Exception& failure) {
  // An acceptor may deregister itself while told; walk a snapshot and skip
  // the ones that left.
  std::vector<std::pair<uint32_t, PacketAcceptor*>> snapshot(acceptors_.begin(), acceptors_.end());
  plat::DeleteGuard::Watch watch(deleteGuard_);
  for (const auto& [key, acceptor] : snapshot) {
    auto it = acceptors_.find(key);
    if (it == acceptors_.end() || it->second != acceptor) continue;
    acceptor->handleError(failure);
    if (watch.deleted()) return;
  }
}

PacketAcceptor* PortDgramSwitch::acceptorFor(int length, const unsigned char* bytes) const {
  if (length < 4) return nullptr;
  uint32_t exact = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                   (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
  auto it = acceptors_.find(exact);
  if (it != acceptors_.end()) return it->second;
  it = acceptors_.find(exact & 0xffff);
  return it != acceptors_.end() ? it->second : fallback_;
}

void PortDgramSwitch::dgramReadable(Dgram* dgram) {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  try {
    int n = dgramBatchSize();
    for (int i = 0; i < n; i++) {
      DgramBuf d = dgram->receive();
      if (!d.data) break;
      PacketAcceptor* acceptor = acceptorFor(d.len, d.data);
      if (!acceptor) continue;
      acceptor->handlePacket(d.len, d.data);
      if (watch.deleted()) return;
    }
  } catch (plat::Exception& e) {
    if (watch.deleted()) return;
    notifyAll(e);
  }
}

bool PortDgramSwitch::handleTimeout(plat::Timer*) {
  // The callback may release the last holder of this switch.
  if (callback_ && !hasAssociations()) callback_->noAssociations(this);
  return false;
}

}  // namespace io
