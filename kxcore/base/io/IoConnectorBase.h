#pragma once

#include "io/IoConnector.h"
#include "io/IoPtr.h"
#include "plat/Timer.h"

namespace plat {
class Exception;
}

namespace io {

// A connector whose attempt begins from the event loop after start has
// returned, so the caller is never called back from inside start.
class IoConnectorBase : public IoConnector, private plat::Timer::Callback {
 public:
  IoConnectorBase();
  ~IoConnectorBase() override;

  void start(IoConnected* callback) override;

 protected:
  // Begins the attempt; runs from the loop.
  virtual void startConnect() {}
  // Abandons an attempt in progress.
  virtual void cancel() {}

  // Hands io to the callback, or shuts it down when there is none.
  void connected(IoPtr io);
  void failed(const plat::Exception& e);

  IoConnected* callback = nullptr;  // not owned

 private:
  bool handleTimeout(plat::Timer* timer) override;

  plat::Timer startTimer;
};

}  // namespace io
