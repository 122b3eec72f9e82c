#pragma once

// An Io that forwards everything to an inner connection and sits between it
// and the handler. NamedIo reports other endpoint names than its inner
// connection: a tunnel through a proxy names the target, not the proxy.

#include "io/Io.h"
#include "io/IoHandler.h"
#include "plat/String.h"

namespace io {

class IoWrapper : public Io, protected IoHandler {
 public:
  // inner: not owned here; it goes when the wrapper shuts it down. handler:
  // not owned, may be null.
  IoWrapper(Io* inner, IoHandler* handler);
  // The inner connection is neither closed nor deleted.
  ~IoWrapper() override;

  void setHandler(IoHandler* handler, bool wantRead = true) override;
  // Shuts the inner connection down; the wrapper deletes itself when that
  // completes.
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  void dropFlags(const char* prefix) override;
  IoTransportDetails* transportDetails() override;
  const char* displayName() override;
  plat::String peerEndpoint() override;
  plat::String peerAddress() override;
  plat::String myEndpoint() override;
  void setTimeout(int ms) override;

  Io* innerIo() const { return inner_; }

 protected:
  void readable(Io* io) override;
  void writable(Io* io) override;
  void shutdownComplete(Io* io) override;

 private:
  Io* inner_;                     // not owned
  IoHandler* handler_ = nullptr;  // not owned
};

class NamedIo : public IoWrapper {
 public:
  // Each name may be null: the inner connection's answer is used instead.
  NamedIo(Io* inner, IoHandler* handler, const char* peerEndpoint, const char* peerAddress,
          const char* displayName, const char* resolvedPeerEndpoint = nullptr);

  const char* displayName() override;
  plat::String peerEndpoint() override;
  plat::String resolvedPeerEndpoint() override;
  plat::String peerAddress() override;

 private:
  plat::String peerEndpoint_;
  plat::String peerAddress_;
  plat::String displayName_;
  plat::String resolvedPeerEndpoint_;
};

}  // namespace io
