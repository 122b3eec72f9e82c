#include "io/PortDgram.h"

#include <vector>

#include "io/PortDgramSwitch.h"
#include "plat/Exception.h"
#include "plat/ScopeExit.h"

namespace io {

PortDgram::PortDgram(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, int ownPort, int peerPort)
    : DgramWrapper(dgramSwitch->dgram()),
      switch_(dgramSwitch),
      ownPort_(static_cast<uint32_t>(ownPort) & 0xffff),
      peerPort_(static_cast<uint32_t>(peerPort) & 0xffff) {}

PortDgram::~PortDgram() {
  switch_->registerAcceptor(this, ownPort_, peerPort_, false);
}

int PortDgram::send(int count, const DgramBuf* bufs) {
  unsigned char prefix[kHeaderLen] = {
      static_cast<unsigned char>(ownPort_ >> 8), static_cast<unsigned char>(ownPort_),
      static_cast<unsigned char>(peerPort_ >> 8), static_cast<unsigned char>(peerPort_)};
  DgramBuf stackBufs[8];
  std::vector<DgramBuf> heapBufs;
  DgramBuf* all = stackBufs;
  if (count + 1 > 8) {
    heapBufs.resize(count + 1);
    all = heapBufs.data();
  }
  all[0] = {kHeaderLen, prefix};
  for (int i = 0; i < count; i++)
    all[i + 1] = bufs[i];
  return inner->send(count + 1, all);
}

DgramBuf PortDgram::receive() {
  DgramBuf d = current_;
  current_ = {};
  return d;
}

void PortDgram::setHandler(DgramHandler* handler) {
  handler_ = handler;
  switch_->registerAcceptor(this, ownPort_, peerPort_, handler != nullptr);
}

void PortDgram::handlePacket(int length, const unsigned char* bytes) {
  PLAT_ASSERT(length >= kHeaderLen);
  // The packet is current only while its handler runs.
  plat::ScopeExit restore([this, saved = current_] { current_ = saved; });
  current_ = {length - kHeaderLen, bytes + kHeaderLen};
  if (handler_) handler_->dgramReadable(this);
}

}  // namespace io
