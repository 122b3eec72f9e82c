#include "io/Dgram.h"

#include "io/DgramExceptions.h"
#include "plat/ConfigParameter.h"
#include "plat/ThreadSafeParamGetter.h"

namespace io {

namespace {

plat::IntParameter batchSize(
    "DgramBatchSize", "The maximum number of datagrams to process from one peer before yielding",
    20, false, nullptr, 1, 10000);

// Made at static initialisation, on the main thread, as the getter needs;
// listeners on other threads only copy the cached value.
plat::ThreadSafeParamGetter<int> batchSizeGetter(batchSize);

}  // namespace

DgramHandler::~DgramHandler() = default;
Dgram::~Dgram() = default;

int Dgram::sendBatch(int count, const DgramMsg* msgs) {
  for (int i = 0; i < count; i++) {
    try {
      send(msgs[i].count, msgs[i].bufs);
    } catch (plat::Exception&) {
      if (i == 0) throw;
      return i;
    }
  }
  return count;
}

int64_t scaleBySize(int64_t value, int32_t payload, int32_t overhead) {
  if (value == -1) return -1;
  if (payload == 0) return value;
  return value - value * overhead / payload;
}

int DgramWrapper::maxPayloadLess(int headerLen) {
  int n = inner->maxPayload() - headerLen;
  return n > 0 ? n : 0;
}

int DgramWrapper::verifiedPayloadLess(int headerLen) {
  int n = inner->verifiedPayload() - headerLen;
  return n > 0 ? n : 0;
}

void DgramWrapper::raiseVerifiedPayloadLess(int bytes, int headerLen) {
  inner->raiseVerifiedPayload(bytes + headerLen);
}

int64_t DgramWrapper::bandwidthLess(int headerLen) {
  return scaleBySize(inner->bandwidth(), maxPayloadLess(headerLen), headerLen);
}

plat::IntParameter& dgramBatchSizeParameter() {
  return batchSize;
}

int dgramBatchSize() {
  return batchSizeGetter.get();
}

DgramFragException::DgramFragException() noexcept : plat::Exception("Datagram exceeds MTU") {
  setType("DgramFragmentation");
}

DgramDropException::DgramDropException() noexcept : plat::Exception("Datagram dropped from queue") {
  setType("DgramDrop");
}

DgramAbortException::DgramAbortException(const char* text) noexcept : plat::Exception(text) {
  setType("DgramAbort");
}

}  // namespace io
