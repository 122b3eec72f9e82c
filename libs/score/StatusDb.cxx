#include "score/StatusDb.h"

#include <cstring>
#include <string>
#include <vector>

#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace score {

namespace {

plat::LogSrc vlog("StatusDb");

// The components of a path; the empty path has none.
std::vector<std::string> splitPath(const char* path) {
  std::vector<std::string> parts;
  if (!path || !*path) return parts;
  const char* start = path;
  for (const char* p = path;; p++) {
    if (*p == '/' || *p == '\0') {
      parts.emplace_back(start, p);
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return parts;
}

}  // namespace

StatusDb::NodeRef::NodeRef(StatusDb* database, StatusDbNode* node, const char* parentPath)
    : database_(database), node_(node), parentPath_(parentPath) {}

StatusDb::NodeRef::NodeRef(NodeRef&& other) noexcept
    : database_(other.database_), node_(other.node_), parentPath_(std::move(other.parentPath_)) {
  other.database_ = nullptr;
}

StatusDb::NodeRef::~NodeRef() {
  if (!database_) return;
  try {
    database_->release(node_, parentPath_.str());
  } catch (const plat::Exception& e) {
    vlog.error("Status node not sent: %s", e.message());
  }
}

StatusDb::StatusDb(const char* name) : root_(name, 1, nullptr) {}

StatusDb::NodeRef StatusDb::openNode(const char* path, uint32_t order, StatusDbOwner* owner,
                                     bool replace) {
  std::string full(path ? path : "");
  size_t slash = full.rfind('/');
  std::string parentPath = slash == std::string::npos ? "" : full.substr(0, slash);
  std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
  StatusDbNode* parent = findNode(parentPath.c_str());
  if (!parent)
    throw plat::Exception(plat::kFmt, "Status node parent '%s' not found", parentPath.c_str());
  StatusDbNode& node = parent->child(leaf.c_str(), order, owner, replace);
  return NodeRef(this, &node, parentPath.c_str());
}

StatusDbNode* StatusDb::findNode(const char* path) {
  StatusDbNode* node = &root_;
  for (const std::string& part : splitPath(path)) {
    node = node->findChild(part.c_str());
    if (!node) return nullptr;
  }
  return node;
}

void StatusDb::release(StatusDbNode* node, const char* parentPath) {
  if (writer_) writer_->nodeChanged(this, parentPath, *node);
  if ((!node->owner || node->owner->notify) && !batch_) notify();
}

void StatusDb::removeOwned(StatusDbNode& parent, const char* parentPath, StatusDbOwner* owner) {
  for (auto it = parent.children.begin(); it != parent.children.end();) {
    std::string full =
        *parentPath ? std::string(parentPath) + "/" + it->name.str() : std::string(it->name.str());
    if (it->owner != owner) {
      removeOwned(*it, full.c_str(), owner);
      ++it;
      continue;
    }
    if (writer_) writer_->nodeRemoved(this, full.c_str());
    it = parent.children.erase(it);
  }
}

void StatusDb::removeNode(const char* path, StatusDbOwner* owner) {
  if (path && *path) {
    std::string full(path);
    size_t slash = full.rfind('/');
    std::string parentPath = slash == std::string::npos ? "" : full.substr(0, slash);
    std::string leaf = slash == std::string::npos ? full : full.substr(slash + 1);
    StatusDbNode* parent = findNode(parentPath.c_str());
    if (!parent) return;
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
      if (strcmp(it->name.str(), leaf.c_str()) != 0) continue;
      if (it->owner == owner) {
        if (writer_) writer_->nodeRemoved(this, full.c_str());
        parent->children.erase(it);
      } else {
        removeOwned(*it, full.c_str(), owner);
      }
      break;
    }
  } else {
    removeOwned(root_, "", owner);
  }
  if ((!owner || owner->notify) && !batch_) notify();
}

void StatusDb::notify() {
  if (writer_) writer_->commit(this);
  // A listener may withdraw itself while told.
  std::set<StatusDbListener*> listeners(listeners_);
  for (StatusDbListener* l : listeners)
    if (listeners_.count(l)) l->statusDbChanged(this);
}

void StatusDb::notifyUnlessBatch() {
  if (!batch_) notify();
}

void StatusDb::setBatch(bool on) {
  if (on == batch_) return;
  batch_ = on;
  if (!on) notify();
  if (writer_) writer_->batch(this, on);
}

void StatusDb::resendAll() {
  if (!batch_) {
    batch_ = true;
    if (writer_) writer_->batch(this, true);
  }
  if (writer_)
    for (const StatusDbNode& c : root_.children)
      writer_->nodeChanged(this, "", c);
  batch_ = false;
  notify();
  if (writer_) writer_->batch(this, false);
}

void StatusDb::setListener(StatusDbListener* listener, bool add) {
  if (add) {
    listeners_.insert(listener);
  } else {
    listeners_.erase(listener);
  }
}

}  // namespace score
