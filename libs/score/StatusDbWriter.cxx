#include "score/StatusDbWriter.h"

#include "io/MsgIpc.h"
#include "plat/DString.h"
#include "rdr/OutStreamV4.h"

namespace score {

StatusDbWriter::StatusDbWriter(io::MsgIpc* channel, const char* treeName)
    : channel_(channel), messageName_(plat::DString(plat::kFmt, "StatusDb%s", treeName).str()) {}

void StatusDbWriter::nodeChanged(StatusDb* database, const char* parentPath,
                                 const StatusDbNode& node) {
  rdr::OutStreamV4& os = channel_->writeMsg(messageName_.str());
  os.writeU8(kNodeChanged);
  os.writeString8(parentPath);
  node.write(os);
  os.endMsg(!database->inBatch());
}

void StatusDbWriter::nodeRemoved(StatusDb* database, const char* path) {
  rdr::OutStreamV4& os = channel_->writeMsg(messageName_.str());
  os.writeU8(kNodeRemoved);
  os.writeString8(path);
  os.endMsg(!database->inBatch());
}

void StatusDbWriter::commit(StatusDb*) {
  rdr::OutStreamV4& os = channel_->writeMsg(messageName_.str());
  os.writeU8(kCommit);
  os.endMsg(true);
}

void StatusDbWriter::batch(StatusDb*, bool begins) {
  rdr::OutStreamV4& os = channel_->writeMsg(messageName_.str());
  os.writeU8(kBatch);
  os.writeU8(begins ? 1 : 0);
  os.endMsg(!begins);
}

}  // namespace score
