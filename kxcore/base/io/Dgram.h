#pragma once

// A datagram endpoint: sends and receives whole datagrams and tells its
// handler when some are waiting. Endpoints stack: a wrapper puts its header
// in front of the datagrams of an inner endpoint and reports every size
// figure less that header, so each layer sees figures for its own payload.

#include <stdint.h>

namespace plat {
class IntParameter;
}

namespace io {

class Dgram;

// One piece of a datagram: an outgoing datagram is the concatenation of a
// list of these, so a wrapper adds its header without copying the payload.
// receive() hands the whole datagram back in the same form.
struct DgramBuf {
  int32_t len = 0;
  const unsigned char* data = nullptr;
};

// One outgoing datagram of a batch: the concatenation of its pieces.
struct DgramMsg {
  int count = 0;
  const DgramBuf* bufs = nullptr;
};

class DgramHandler {
 public:
  virtual ~DgramHandler();
  // Datagrams are waiting: the handler calls receive() until it returns
  // none, or stops early and is called again on a later pass.
  virtual void dgramReadable(Dgram* dgram) = 0;
};

class Dgram {
 public:
  // Bytes sent.
  virtual int send(int count, const DgramBuf* bufs) = 0;
  // Sends the datagrams in order and returns how many went out. A failure
  // of the first raises as send() does; a later one ends the count there,
  // and the caller learns it by sending the rest again. Endpoints over a
  // socket send the batch in one system call.
  virtual int sendBatch(int count, const DgramMsg* msgs);
  // The current datagram, given up by this call; {0, null} when none is
  // waiting. The bytes stay valid until the endpoint receives again.
  virtual DgramBuf receive() = 0;
  // handler: not owned; null stops the notifications.
  virtual void setHandler(DgramHandler* handler) = 0;

  // Texts owned by the endpoint, valid until it changes or is destroyed.
  // Null when the endpoint has no single peer.
  virtual const char* peerEndpoint() = 0;
  virtual const char* displayName() { return peerEndpoint(); }
  virtual const char* resolvedPeerEndpoint() { return peerEndpoint(); }
  virtual const char* peerAddress() { return peerEndpoint(); }
  virtual const char* myEndpoint() = 0;

  // The largest payload that fits the path MTU towards the peer; 0: no figure.
  virtual int maxPayload() { return 0; }
  // The largest payload known to have reached the peer; 0: no figure.
  virtual int verifiedPayload() { return 0; }
  // Raises verifiedPayload, never lowers it.
  virtual void raiseVerifiedPayload(int bytes) = 0;
  // Round-trip hint in 100-ns units; 0: no figure.
  virtual int64_t rtt() { return 0; }
  virtual void setRtt(int64_t rtt) = 0;
  // Bandwidth of the path for this layer's payload; -1: no figure.
  virtual int64_t bandwidth() { return -1; }
  // Datagrams already read from the socket that receive() hands out on a
  // later pass without another system call.
  virtual int bufferedCount() const { return 0; }

  virtual ~Dgram();
};

// value less the share that overhead bytes take of every payload-byte
// datagram; -1 stays -1 and a payload of 0 leaves value as it is.
int64_t scaleBySize(int64_t value, int32_t payload, int32_t overhead);

// Forwards the texts and the round-trip hint to the wrapped endpoint. The
// size figures are its own: a subclass with an h-byte header answers them
// through the *Less helpers below.
class DgramWrapper : public Dgram {
 public:
  // inner: not owned; outlives the wrapper.
  explicit DgramWrapper(Dgram* inner) : inner(inner) {}

  const char* peerEndpoint() override { return inner->peerEndpoint(); }
  const char* displayName() override { return inner->displayName(); }
  const char* peerAddress() override { return inner->peerAddress(); }
  const char* myEndpoint() override { return inner->myEndpoint(); }
  int64_t rtt() override { return inner->rtt(); }
  void setRtt(int64_t rtt) override { inner->setRtt(rtt); }

 protected:
  // The inner figures for a subclass that adds headerLen bytes.
  int maxPayloadLess(int headerLen);
  int verifiedPayloadLess(int headerLen);
  void raiseVerifiedPayloadLess(int bytes, int headerLen);
  int64_t bandwidthLess(int headerLen);

  Dgram* inner;  // not owned
};

// "DgramBatchSize": how many datagrams one peer may have handled in one
// readable event before the loop moves on.
plat::IntParameter& dgramBatchSizeParameter();
// Its value in force, safe from any thread.
int dgramBatchSize();

}  // namespace io
