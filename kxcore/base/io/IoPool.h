#pragma once

// Open connections kept for reuse, grouped by a key that the owner chooses
// (the HTTP client uses one per origin). A PoolConnector hands out an idle
// connection of its key, waits a little for a busy one to come back, or
// opens a new one through the owner's factory. Returned connections are
// checked and kept idle for a limited time, a few per key. One event-loop
// thread; no locks.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "io/IoConnected.h"
#include "io/IoConnectorBase.h"
#include "io/IoHandler.h"
#include "plat/Timer.h"

namespace io {

class IoPool : public IoHandler, private plat::Timer::Callback {
 public:
  class Factory {
   public:
    virtual ~Factory();
    // A new connector for the key, or null when the key cannot be served.
    // May raise.
    virtual std::unique_ptr<IoConnector> createConnector(const char* key) = 0;
  };

  class PoolConnector : public IoConnectorBase, private IoConnected {
   public:
    PoolConnector(IoPool* pool, const char* key, int waitMs);
    ~PoolConnector() override;
    const char* key() const { return key_.c_str(); }
    // When it last began opening a new connection (monotonic, 100 ns), -1
    // before.
    int64_t openStart() const { return openStart_; }

   private:
    friend class IoPool;
    struct WaitTimer : plat::Timer::Callback {
      PoolConnector* owner;
      bool handleTimeout(plat::Timer*) override;
    };

    void startConnect() override;
    void cancel() override;
    void deliver(Io* io) { IoConnectorBase::connected(IoPtr(io)); }
    void restart() { IoConnectorBase::start(callback); }
    void open();
    void waitExpired();
    void connected(IoConnector* connector, IoPtr io) override;
    void connectFailed(IoConnector* connector, const plat::Exception& e) override;

    IoPool* pool_;  // not owned
    std::string key_;
    int waitMs_;
    WaitTimer waitCb_;
    plat::Timer waitTimer_;
    std::unique_ptr<IoConnector> opener_;
    int64_t openStart_ = -1;
  };

  // factory: not owned.
  explicit IoPool(Factory* factory);
  // Shuts the idle connections down; nothing may be active or waiting.
  ~IoPool() override;

  int maxIdlePerKey = 2;
  int idleTimeMs = 60000;

  // A new connector owned by the caller; waitMs bounds the wait for a busy
  // connection of the key (twice that while no deadline passes).
  std::unique_ptr<PoolConnector> makeConnector(const char* key, int waitMs);
  // The connector's open start when it is a PoolConnector, else -1.
  static int64_t openStartTime(IoConnector* connector);
  // The user gives a connection back; the pool keeps, hands on or closes it.
  void returnIo(const char* key, Io* io);
  // The user closes this connection itself.
  void discard(Io* io, const char* reason);
  // Closes every idle connection now.
  void dropIdle();

  int idleCount(const char* key = nullptr) const;
  int activeCount() const { return int(active_.size()); }
  int waitingCount() const { return int(waiting_.size()); }

 private:
  struct Idle {
    std::string key;
    Io* io;  // owned
    int64_t lastUse;
  };
  struct Active {
    std::string key;
    Io* io;               // not owned: with the user
    IoConnector* opener;  // not owned: the connector's
    int64_t deadline;
  };

  void readable(Io* io) override;
  void shutdownComplete(Io* io) override;
  bool handleTimeout(plat::Timer* timer) override;

  void addActive(const std::string& key, Io* io, IoConnector* opener, int waitMs);
  // Removes the entry of that connection or opener, then wakes waiters.
  void removeActive(Io* io, IoConnector* opener);
  void wakeWaiters();
  void removeWaiting(PoolConnector* pc);
  std::list<Idle>::iterator findIdle(Io* io);
  void closeIdle(std::list<Idle>::iterator i);
  void rearm();

  Factory* factory_;  // not owned
  plat::Timer idleTimer_;
  std::list<Idle> idle_;
  plat::Timer waitTimer_;
  std::list<Active> active_;
  std::vector<PoolConnector*> waiting_;  // not owned
};

}  // namespace io
