#pragma once

#include "plat/String.h"
#include "score/StatusDb.h"

namespace io {
class MsgIpc;
}

namespace score {

// Writes the changes of one tree as "StatusDb<tree>" messages on the UI
// channel: kind 0 node changed (parent path, node record), 1 removed
// (path), 2 commit, 3 batch (1 begins, 0 ends).
class StatusDbWriter : public StatusDb::Writer {
 public:
  static constexpr int kNodeChanged = 0;
  static constexpr int kNodeRemoved = 1;
  static constexpr int kCommit = 2;
  static constexpr int kBatch = 3;

  // channel: not owned; outlives the writer.
  StatusDbWriter(io::MsgIpc* channel, const char* treeName);

  void nodeChanged(StatusDb* database, const char* parentPath, const StatusDbNode& node) override;
  void nodeRemoved(StatusDb* database, const char* path) override;
  void commit(StatusDb* database) override;
  void batch(StatusDb* database, bool begins) override;

  const char* messageName() const { return messageName_.str(); }

 private:
  io::MsgIpc* channel_;  // not owned
  plat::String messageName_;
};

}  // namespace score
