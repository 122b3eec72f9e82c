#pragma once

#include <set>

#include "plat/String.h"
#include "score/StatusDbNode.h"

namespace score {

class StatusDb;

class StatusDbListener {
 public:
  // After every commit.
  virtual void statusDbChanged(StatusDb* database) = 0;
  virtual ~StatusDbListener() = default;
};

// A status tree: nodes addressed by '/'-separated paths (the empty path is
// the root). Every change goes to the writer, so that the UI program can
// mirror the tree. Main thread only.
class StatusDb {
 public:
  class Writer {
   public:
    virtual void nodeChanged(StatusDb* database, const char* parentPath,
                             const StatusDbNode& node) = 0;
    virtual void nodeRemoved(StatusDb* database, const char* path) = 0;
    virtual void commit(StatusDb* database) = 0;
    virtual void batch(StatusDb* database, bool begins) = 0;
    virtual ~Writer() = default;
  };

  // Releasing a reference sends the node and commits.
  class NodeRef {
   public:
    NodeRef(StatusDb* database, StatusDbNode* node, const char* parentPath);
    NodeRef(NodeRef&& other) noexcept;
    NodeRef(const NodeRef&) = delete;
    NodeRef& operator=(const NodeRef&) = delete;
    ~NodeRef();

    StatusDbNode* operator->() const { return node_; }
    StatusDbNode& operator*() const { return *node_; }
    StatusDbNode* get() const { return node_; }

   private:
    StatusDb* database_;  // not owned; null once moved from
    StatusDbNode* node_;  // not owned
    plat::String parentPath_;
  };

  explicit StatusDb(const char* name);
  virtual ~StatusDb() = default;

  // writer: not owned; may be null.
  void setWriter(Writer* writer) { writer_ = writer; }
  Writer* getWriter() const { return writer_; }

  // The parent of the path must exist (plat::Exception otherwise).
  NodeRef openNode(const char* path, uint32_t order, StatusDbOwner* owner, bool replace);
  // Removes owner's nodes at the path (every child of the root for an empty
  // or null path): a node of another owner stays, its subtree is searched.
  void removeNode(const char* path, StatusDbOwner* owner);
  StatusDbNode* findNode(const char* path);

  void notify();
  void notifyUnlessBatch();
  void setBatch(bool on);
  bool inBatch() const { return batch_; }
  // Sends every child of the root inside one batch.
  void resendAll();
  // listener: not owned.
  void setListener(StatusDbListener* listener, bool add);

  const char* getName() const { return root_.name.str(); }
  StatusDbNode& root() { return root_; }

 private:
  void release(StatusDbNode* node, const char* parentPath);
  void removeOwned(StatusDbNode& parent, const char* parentPath, StatusDbOwner* owner);

  Writer* writer_ = nullptr;               // not owned
  std::set<StatusDbListener*> listeners_;  // not owned
  bool batch_ = false;
  StatusDbNode root_;
};

using StatusDbNodeRef = StatusDb::NodeRef;

}  // namespace score
