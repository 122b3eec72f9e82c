#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fops/DataReceiver.h"
#include "fops/DataSender.h"
#include "fops/FileCallback.h"
#include "fops/FileWriter.h"
#include "fops/TransferId.h"

namespace fops {

// The uploads in progress: asks for data under a window, stores each chunk
// through the transfer's writer and confirms with Complete once the writer
// has committed.
class FileReceiver : public DataReceiver {
 public:
  // Never more than this beyond what has been received is asked for ...
  static constexpr uint64_t kWindow = 1048576;
  // ... and a new request goes out after this many further bytes.
  static constexpr uint64_t kRequestStep = 524288;

  // sender, callback: not owned; both outlive this.
  FileReceiver(DataSender* sender, FileCallback* callback);
  // Destroys the writers (removing their temporary files); no message is
  // sent and no callback made.
  ~FileReceiver() override;

  // Starts an incoming transfer of the writer's entry size; an empty file
  // completes at once. Raises when id is already in progress.
  void addFile(const TransferId& id, std::unique_ptr<FileWriter> writer);
  // Refuses or abandons an upload: sends CancelByReceiver and drops the
  // transfer without a finished callback. onlyIfKnown: nothing at all for
  // an id that is not in progress.
  void cancel(const TransferId& id, bool onlyIfKnown, const plat::Exception& error);

  void DataChunk(const TransferId& id, uint64_t position, uint32_t length,
                 const void* bytes) override;
  void CancelBySender(const TransferId& id, const plat::Exception& error) override;

  size_t transfersInProgress() const { return files.size(); }

 private:
  struct Transfer;
  using Transfers = std::vector<std::unique_ptr<Transfer>>;

  Transfers::iterator find(const TransferId& id);
  void requestData(Transfer& t);
  void finish(Transfers::iterator i, int status, const plat::Exception& error);

  DataSender* sender;      // not owned
  FileCallback* callback;  // not owned
  Transfers files;
};

}  // namespace fops
