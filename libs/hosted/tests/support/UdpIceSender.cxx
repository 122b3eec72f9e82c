#include "UdpIceSender.h"

#include "LossyLink.h"
#include "io/DgramExceptions.h"
#include "plat/Exception.h"

namespace zeltest {

UdpIceRemote::UdpIceRemote(const io::IpInfo& addr) : addr_(addr), name_(addr_.getName()) {}

bool UdpIceRemote::equals(const hosted::IceRemote& other) const {
  auto* o = dynamic_cast<const UdpIceRemote*>(&other);
  return o && o->addr_ == addr_;
}

UdpIceSender::UdpIceSender(const char* host)
    : socket_(std::make_unique<io::UdpDgram>(io::IpInfo(host, 0), false)) {}

UdpIceSender::~UdpIceSender() { socket_->setHandler(nullptr); }

void UdpIceSender::setHandler(Handler* handler) {
  handler_ = handler;
  socket_->setHandler(handler ? this : nullptr);
}

int UdpIceSender::sendTo(int count, const io::DgramBuf* bufs,
                         const plat::SharedPtr<hosted::IceRemote>& to) {
  auto* remote = dynamic_cast<const UdpIceRemote*>(to.get());
  if (!remote) throw plat::Exception("not a UDP address");
  if (journal) sent.push_back(std::string(name()) + " -> " + remote->name());
  if (!loss_) return socket_->sendTo(count, bufs, remote->addr(), nullptr);
  io::UdpDgram* s = socket_.get();
  io::IpInfo dest = remote->addr();
  return loss_->pass(count, bufs, [s, dest](const io::DgramBuf& d) { s->sendTo(1, &d, dest, nullptr); });
}

bool UdpIceSender::connect(const plat::SharedPtr<hosted::IceRemote>&) {
  // The socket stays unconnected: the peer's other candidates may still
  // send checks to it. It gets the buffers the product's sender gets by
  // connecting, or the kernel's small default drops a stream's bursts.
  if (connected) return false;
  connected = true;
  socket_->applyBufferSizes();
  return true;
}

void UdpIceSender::prepare(const plat::SharedPtr<hosted::IceRemote>&) { prepared++; }

plat::SharedPtr<hosted::IceRemote> UdpIceSender::selfRemote() const {
  return plat::SharedPtr<hosted::IceRemote>(new UdpIceRemote(socket_->myInfo()));
}

void UdpIceSender::dgramReadable(io::Dgram*) {
  for (int i = 0; i < 64 && handler_; i++) {
    io::IpInfo from;
    io::DgramBuf d;
    try {
      d = socket_->recvFrom(&from, nullptr);
    } catch (io::DgramFragException& e) {
      handler_->dgramFragError(this, e);
      return;
    } catch (plat::Exception& e) {
      handler_->dgramError(this, e);
      return;
    }
    if (!d.data) return;
    if (receiveLoss_) {
      bool through = false;
      receiveLoss_->pass(1, &d, [&through](const io::DgramBuf&) { through = true; });
      if (!through) continue;
    }
    received++;
    auto* last = static_cast<const UdpIceRemote*>(lastSource_.get());
    if (!last || !(last->addr() == from)) lastSource_.reset(new UdpIceRemote(from));
    plat::SharedPtr<hosted::IceRemote> source = lastSource_;
    handler_->dgramReadable(this, d.len, d.data, source);
  }
}

}  // namespace zeltest
