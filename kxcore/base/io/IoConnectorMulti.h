#pragma once

// Several connectors for one destination (one per resolved address), tried
// in order: each further one starts a stagger delay after the previous one
// or at once when the previous one failed. The first connection made wins
// and the other attempts are abandoned; when every attempt failed, the last
// failure is reported. With a negative delay the connectors run one at a
// time. Lives on its owner's thread.

#include <memory>
#include <vector>

#include "io/IoConnected.h"
#include "io/IoConnector.h"
#include "plat/Timer.h"

namespace io {

class IoConnectorMulti : public IoConnector, private IoConnected, private plat::Timer::Callback {
 public:
  explicit IoConnectorMulti(int staggerMs = -1);
  // Stops the timer and deletes every connector, abandoning its attempt.
  ~IoConnectorMulti() override;

  // connector: owned. Before start.
  void add(std::unique_ptr<IoConnector> connector);
  void setStaggerDelay(int ms) { staggerMs_ = ms; }
  int staggerDelay() const { return staggerMs_; }
  size_t size() const { return ics.size(); }

  // callback: not owned; told once, with this as the connector. The
  // connectors must report from the loop, never inside their start.
  void start(IoConnected* callback) override;
  // Each connector's connect in turn; the first connection is the result.
  // The failures of all but the last are ignored; the last one's raises.
  Io* connect() override;

 private:
  void startNext();
  void connected(IoConnector* connector, IoPtr io) override;
  void connectFailed(IoConnector* connector, const plat::Exception& e) override;
  bool handleTimeout(plat::Timer* timer) override;

  IoConnected* cb = nullptr;  // not owned
  std::vector<std::unique_ptr<IoConnector>> ics;
  int index_ = -1;  // the last connector started
  int failures_ = 0;
  int staggerMs_;
  plat::Timer staggerTimer_;
};

}  // namespace io
