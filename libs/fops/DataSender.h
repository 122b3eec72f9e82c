#pragma once

#include <cstdint>

#include "fops/TransferId.h"
#include "plat/Exception.h"

namespace fops {

// The side of a transfer that sends file data: it is told what the receiver
// asks for, and how the receiver ended the transfer.
class DataSender {
 public:
  virtual ~DataSender() = default;
  // Send the bytes from the current position up to upTo.
  virtual void DataReq(const TransferId& id, uint64_t upTo) = 0;
  virtual void CancelByReceiver(const TransferId& id, const plat::Exception& error) = 0;
  virtual void Complete(const TransferId& id) = 0;
};

}  // namespace fops
