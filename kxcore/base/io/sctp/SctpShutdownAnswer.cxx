#include "io/sctp/SctpShutdownAnswer.h"

#include <algorithm>
#include <vector>

#include "io/Dgram.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"

namespace io {

namespace {

// The answers of one thread; those whose loop ended are deleted with the
// next one made, or with the thread.
struct Answers {
  std::vector<SctpShutdownAnswer*> list;
  ~Answers() {
    while (!list.empty())
      delete list.back();
  }
};

Answers& answers() {
  thread_local Answers a;
  return a;
}

}  // namespace

bool answerStrayShutdownAck(Dgram* dgram, int length, const unsigned char* bytes) {
  if (checkSctpPacket(bytes, length) != SctpPacketCheck::Ok) return false;
  bool shutdownAck = false;
  SctpChunkWalker w(bytes, length);
  for (; !w.done(); w.next()) {
    if (w.type() == kSctpAbort || w.type() == kSctpShutdownComplete) return false;
    shutdownAck = shutdownAck || w.type() == kSctpShutdownAck;
  }
  if (!shutdownAck || w.malformed()) return false;
  SctpPacketWriter p;
  p.writeCommonHeader(
      uint16_t(bytes[2] << 8 | bytes[3]), uint16_t(bytes[0] << 8 | bytes[1]),
      uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7]);
  writeShutdownCompleteChunk(p, true);
  p.finish();
  DgramBuf b;
  b.len = p.size();
  b.data = p.bytes();
  try {
    dgram->send(1, &b);
  } catch (plat::Exception&) {
    return false;
  }
  return true;
}

SctpShutdownAnswer::SctpShutdownAnswer(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch)
    : switch_(dgramSwitch), timer_(this) {
  switch_->setFallbackAcceptor(this);
  answers().list.push_back(this);
}

SctpShutdownAnswer::~SctpShutdownAnswer() {
  timer_.stop();
  if (switch_->fallbackAcceptor() == this) switch_->setFallbackAcceptor(nullptr);
  auto& l = answers().list;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

void SctpShutdownAnswer::keep(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, uint16_t ownPort,
                              int ms) {
  if (!dgramSwitch || dgramSwitch->listens(ownPort)) return;
  auto& l = answers().list;
  // A timer that no longer runs belongs to a loop that has ended.
  for (size_t i = l.size(); i-- > 0;)
    if (!l[i]->timer_.isRunning()) delete l[i];
  SctpShutdownAnswer* at = nullptr;
  for (SctpShutdownAnswer* a : l)
    if (a->switch_.get() == dgramSwitch.get()) at = a;
  if (!at) {
    if (dgramSwitch->fallbackAcceptor()) return;
    at = new SctpShutdownAnswer(dgramSwitch);  // deletes itself when its time is up
  } else if (at->timer_.timeLeft() >= int64_t(ms) * 10000) {
    return;
  }
  at->timer_.start(ms);
}

size_t SctpShutdownAnswer::liveCount() {
  return answers().list.size();
}

void SctpShutdownAnswer::handlePacket(int length, const unsigned char* bytes) {
  answerStrayShutdownAck(switch_->dgram(), length, bytes);
}

bool SctpShutdownAnswer::handleTimeout(plat::Timer*) {
  delete this;
  return false;
}

}  // namespace io
