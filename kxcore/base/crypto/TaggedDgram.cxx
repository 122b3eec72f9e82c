#include "crypto/TaggedDgram.h"

#include <vector>

namespace crypto {

TaggedDgram::TaggedDgram(const plat::SharedPtr<io::Dgram>& inner,
                         std::unique_ptr<DgramSealer> sealer)
    : io::DgramWrapper(inner.get()), innerOwner_(inner), sealer_(std::move(sealer)) {}

TaggedDgram::~TaggedDgram() {
  if (handler_) inner->setHandler(nullptr);
}

int TaggedDgram::initialBufferSize(io::Dgram* inner) {
  int n = inner->maxPayload();
  return n < 0 ? 0 : (n > 1500 ? 1500 : n);
}

int TaggedDgram::send(int count, const io::DgramBuf* bufs) {
  constexpr int kStackBuffers = 8;
  DgramBuffer stackBuffers[kStackBuffers];
  std::vector<DgramBuffer> heapBuffers;
  DgramBuffer* pieces = stackBuffers;
  if (count > kStackBuffers) {
    heapBuffers.resize(count);
    pieces = heapBuffers.data();
  }
  for (int i = 0; i < count; i++)
    pieces[i] = {bufs[i].len, bufs[i].data};
  int length = 0;
  const unsigned char* datagram = sealer_->seal(count, pieces, &length);
  io::DgramBuf whole{length, datagram};
  return inner->send(1, &whole);
}

io::DgramBuf TaggedDgram::receive() {
  for (;;) {
    io::DgramBuf d = inner->receive();
    if (!d.data) return {};
    int length = 0;
    if (const unsigned char* payload = sealer_->open(d.len, d.data, &length))
      return {length, payload};
  }
}

void TaggedDgram::setHandler(io::DgramHandler* handler) {
  bool had = handler_ != nullptr;
  handler_ = handler;
  if (had != (handler != nullptr)) inner->setHandler(handler ? this : nullptr);
}

void TaggedDgram::dgramReadable(io::Dgram*) {
  if (handler_) handler_->dgramReadable(this);
}

}  // namespace crypto
