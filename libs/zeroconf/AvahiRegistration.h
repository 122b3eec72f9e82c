#pragma once

// One DNS-SD service published through the Avahi daemon: an Avahi client
// and entry group on the thread's event loop. Renames the service on name
// collisions, follows the daemon when it stops and starts again, and tells
// its callback of every state change on the next event-loop pass.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>

#include <vector>

#include "plat/String.h"
#include "plat/Timer.h"
#include "zeroconf/ZcRegistration.h"

namespace zeroconf {

class AvahiApi;

class AvahiRegistration : public ZcRegistration {
 public:
  // callback: not owned; outlives this. name null: the host name; domain
  // and hostName null: the daemon's. Raises plat::Exception for a missing
  // library or an invalid type, name, domain, host or port. api: the
  // process's table unless given.
  AvahiRegistration(Callback* callback, const char* name, const char* serviceType,
                    const char* domain, const char* hostName, int port,
                    const AvahiApi* api = nullptr);
  ~AvahiRegistration() override;

  bool handleTimeout(plat::Timer* timer) override;
  int errorCode() const override;

  int avahiError() const { return avahiError_; }
  const char* requestedName() const { return requestedName_.str(); }
  int collisionCount() const { return collisionCount_; }

 private:
  void setState(int state, int error);
  // Forgets client and entry group; they are freed from a zero-delay timer,
  // never inside Avahi's callbacks.
  void release();
  void freeReleased();
  void start();
  void addService();
  // The full name being published; the instance name alone when it cannot
  // be written as one.
  plat::String shownName() const;
  // Resets the entry group; false once that failed and ended this.
  bool resetGroup();
  // Takes Avahi's alternative to the current name; false when it has none.
  bool takeAlternativeName();
  // Logs the failure of operation and ends this registration.
  void fail(const char* operation, int error);

  static void clientCallback(AvahiClient* c, AvahiClientState state, void* self);
  static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self);
  void clientChanged(AvahiClient* c, int state);
  void groupChanged(AvahiEntryGroup* g, int state);

  const AvahiApi& api_;
  Callback* callback_;  // not owned
  plat::String requestedName_;
  plat::String serviceType_;
  plat::String domain_;           // null: the daemon's default
  plat::String publishedDomain_;  // null until published
  plat::String hostName_;         // null: the daemon's host
  plat::String publishedHost_;    // null until published
  int reportedState_ = 0;
  plat::Timer reportTimer_;
  int collisionCount_ = 0;
  int avahiError_ = 0;
  AvahiClient* client_ = nullptr;         // owned
  AvahiEntryGroup* entryGroup_ = nullptr;  // owned
  plat::Timer restartTimer_;
  // Released, owned until freeTimer_ frees them.
  std::vector<AvahiClient*> oldClients_;
  std::vector<AvahiEntryGroup*> oldGroups_;
  plat::Timer freeTimer_;
  // Set while avahi_client_new or avahi_entry_group_new runs: their first
  // callbacks come before the object is returned.
  bool creatingClient_ = false;
  bool creatingGroup_ = false;
  AvahiClient* adopted_ = nullptr;  // the client adopted inside avahi_client_new
};

}  // namespace zeroconf
