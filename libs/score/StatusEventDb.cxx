#include "score/StatusEventDb.h"

#include <string>

#include "plat/Exception.h"

namespace score {

StatusEventDb::Resolver::Resolver(StatusDbOwner* owner, const char* name)
    : name_(name), owner_(owner) {
  auto* db = static_cast<StatusEventDb*>(owner_->database);
  db->resolvers_[plat::String(name)] = this;
}

StatusEventDb::Resolver::~Resolver() {
  auto* db = static_cast<StatusEventDb*>(owner_->database);
  db->resolvers_.erase(name_);
}

StatusEventDb::StatusEventDb() : StatusDb("Event") {}

void StatusEventDb::raiseEvent(StatusDbOwner* owner, const StatusEvent& event) {
  NodeRef node = owner->database->openNode(event.name.str(), uint32_t(event.severity), owner, true);
  node->setData("title", event.title.str());
  node->setData("description", event.description.str());
  node->setData("solution", event.solution.str());
  node->data[plat::String("recovery")] = plat::String(std::to_string(event.recovery).c_str());
  node->data[plat::String("recFlags")] = plat::String(std::to_string(event.recFlags).c_str());
  if (!event.resolver.isNull()) node->setData("resolver", event.resolver.get());
}

std::unique_ptr<StatusEvent> StatusEventDb::getEvent(const char* name) {
  StatusDbNode* node = findNode(name);
  if (!node || node == &root()) return nullptr;
  return std::make_unique<StatusEvent>(StatusEvent::fromNode(*node));
}

std::vector<StatusEvent> StatusEventDb::getEvents() {
  std::vector<StatusEvent> events;
  for (const StatusDbNode& n : root().children)
    events.push_back(StatusEvent::fromNode(n));
  return events;
}

void StatusEventDb::resolve(const StatusEvent& event) {
  auto it = resolvers_.find(event.resolver);
  if (it != resolvers_.end()) it->second->resolve(event.name.str());
}

bool StatusEventDb::hasResolver(const char* name) const {
  return resolvers_.count(plat::String(name)) != 0;
}

int StatusEventDb::worstSeverity(int& count) {
  int worst = 0;
  count = 0;
  for (const StatusDbNode& n : root().children) {
    const int sev = int(n.order);
    PLAT_ASSERT_DETAIL(StatusEvent::isValidSeverity(sev), "Out of range severity value %d", sev);
    if (sev > worst) {
      worst = sev;
      count = 1;
    } else if (sev == worst) {
      count++;
    }
  }
  return worst;
}

}  // namespace score
