#pragma once

// Serves a store to another process over a named-message channel: each
// "persistentStore" request is answered at once with one
// "persistentStoreResp".
//
// Request: the key (32-bit length, at most 1024 bytes of UTF-8), the
// operation (0 get, 1 set, 2 remove), for set the value (the rest of the
// message). Reply: the operation; for get a found byte (1 or 0) and the
// value (the rest of the message).

#include "io/MsgIpc.h"

namespace os {

class PersistentStore;

class PersistentStoreBlockingHelper : public io::MsgIpc::Reader {
 public:
  // Registers for "persistentStore" on channel; both not owned, outlive
  // the helper.
  PersistentStoreBlockingHelper(io::MsgIpc* channel, PersistentStore* store);
  ~PersistentStoreBlockingHelper() override;

  // A malformed request (a key that is too long, refused or holds a NUL)
  // raises before any reply is started; so does a failing set.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) override;

 private:
  PersistentStore* store_;  // not owned
};

}  // namespace os
