/*
 * Sends go through the link, which drops or delays them, while readable events from the wrapped
 * datagram are passed on with this object as their source.
 */
#include "LossyDgram.h"

namespace zeltest {

LossyDgram::LossyDgram(const plat::SharedPtr<io::Dgram>& inner, int lossPercent, int delayMs,
                       uint64_t seed)
    : io::DgramWrapper(inner.get()), held_(inner), link_(lossPercent, delayMs, seed) {}

LossyDgram::~LossyDgram() {
  if (handler_) inner->setHandler(nullptr);
}

int LossyDgram::send(int count, const io::DgramBuf* bufs) {
  // The pointer is captured by value because a delayed send runs after this call has returned.
  io::Dgram* to = inner;
  return link_.pass(count, bufs, [to](const io::DgramBuf& d) { to->send(1, &d); });
}

void LossyDgram::setHandler(io::DgramHandler* handler) {
  handler_ = handler;
  inner->setHandler(handler ? this : nullptr);
}

void LossyDgram::dgramReadable(io::Dgram*) {
  if (handler_) handler_->dgramReadable(this);
}

}  // namespace zeltest
