#pragma once

#include <map>
#include <memory>
#include <vector>

#include "plat/StrMap.h"
#include "plat/String.h"
#include "score/StatusDb.h"
#include "score/StatusEvent.h"

namespace score {

// The "Event" tree of a server core: its top-level nodes are the current
// events; named resolvers can clear an event on request.
class StatusEventDb : public StatusDb {
 public:
  // Clears events on request; registers itself under its name in the
  // event tree of its owner.
  class Resolver {
   public:
    // owner: not owned; its database is the event tree.
    Resolver(StatusDbOwner* owner, const char* name);
    // Removes the entry of its name, whichever resolver it points at.
    virtual ~Resolver();
    virtual void resolve(const char* eventName) = 0;

    const char* getName() const { return name_.str(); }
    StatusDbOwner* getOwner() const { return owner_; }

   private:
    plat::String name_;
    StatusDbOwner* owner_;  // not owned
  };

  StatusEventDb();

  // Replaces any event of that name.
  void raiseEvent(StatusDbOwner* owner, const StatusEvent& event);
  // Null when there is none.
  std::unique_ptr<StatusEvent> getEvent(const char* name);
  std::vector<StatusEvent> getEvents();
  // The resolver named by the event, when registered.
  void resolve(const StatusEvent& event);
  bool hasResolver(const char* name) const;
  // The highest severity among the events and how many have it.
  int worstSeverity(int& count);

 private:
  friend class Resolver;
  plat::StrKeyMap<Resolver*> resolvers_;  // not owned
};

}  // namespace score
