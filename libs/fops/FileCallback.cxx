/*
 * Writes and reads a transfer report as id, direction, path and size; both methods must keep to
 * the same field order.
 */
#include "fops/FileCallback.h"

namespace fops {

void TransferInfo::write(rdr::OutStream& out) const {
  id.write(out);
  out.writeU8(toDevice);
  out.writeString32(path.str());
  out.writeU64(size);
}

TransferInfo TransferInfo::read(rdr::InStream& in) {
  TransferInfo info;
  info.id = TransferId::read(in);
  info.toDevice = in.readU8();
  info.path = in.readString32(kMaxPathLength, true);
  info.size = in.readU64();
  return info;
}

}  // namespace fops
