#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fops/DataReceiver.h"
#include "fops/DataSender.h"
#include "fops/FileCallback.h"
#include "fops/TransferId.h"
#include "plat/String.h"
#include "rdr/InStream.h"

namespace fops {

// The downloads in progress: answers each DataReq with the chunks up to its
// position at once, so no more than the file stream's buffer is held.
class FileSender : public DataSender {
 public:
  // Chunks are at most this size and at most what the stream has ready.
  static constexpr uint32_t kMaxChunk = 1048576;

  // receiver, callback: not owned; both outlive this.
  FileSender(DataReceiver* receiver, FileCallback* callback);
  // Closes the open files; no message is sent and no callback made.
  ~FileSender() override;

  // Starts an outgoing transfer of size bytes read from stream. name: the
  // file's absolute path. Raises when id is already in progress.
  void addFile(const TransferId& id, const char* name, uint64_t size,
               std::unique_ptr<rdr::InStream> stream);

  void DataReq(const TransferId& id, uint64_t upTo) override;
  void CancelByReceiver(const TransferId& id, const plat::Exception& error) override;
  void Complete(const TransferId& id) override;

  size_t transfersInProgress() const { return files.size(); }

 private:
  struct Transfer;
  using Transfers = std::vector<std::unique_ptr<Transfer>>;

  Transfers::iterator find(const TransferId& id);
  void finish(Transfers::iterator i, int status, const plat::Exception& error);

  DataReceiver* receiver;  // not owned
  FileCallback* callback;  // not owned
  Transfers files;
};

}  // namespace fops
