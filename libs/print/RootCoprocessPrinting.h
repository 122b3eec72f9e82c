#pragma once

// The root coprocess's reader of the printer queue requests, all fields
// text8: "printerAdd" (queue, description, PPD file, device-URI tail,
// allowed users, device-URI head), "printerRem" (queue),
// "printerSetAllowed" (queue, allowed users), "printerTidy" (nothing).
// Each is answered with "printerResult": ok u8, IPP status u16. A queue's
// device URI is "zel:/<head>/<tail>", the tail starting "<uid>@": only
// the session uid's queues are changed. The PPD file is opened with the
// session user's rights, never through a link, and must be a regular file
// of at most kMaxPpdBytes; the print service gets a private copy. The
// allowed users of an added queue, and of every "printerSetAllowed", are
// the session user's account name or nobody (empty): another account never
// gets to print to a queue whose jobs go to this session's viewer. An
// account holds at most kMaxQueuesPerAccount queues; past it an add is
// refused with kStatusQueueLimit.

#include <memory>
#include <string>

#include "io/MsgIpc.h"
#include "print/PrintQueues.h"

namespace print {

class RootCoprocessPrinting : public io::MsgIpc::Reader {
 public:
  static constexpr int kStatusForbidden = 0x0403;
  static constexpr int kStatusExists = 0x0507;
  static constexpr int kStatusInternal = 0x0500;
  // client-error-not-possible
  static constexpr int kStatusQueueLimit = 0x0404;
  static constexpr size_t kMaxPpdBytes = 256 * 1024;
  // Far more printers than one desktop's viewers share.
  static constexpr size_t kMaxQueuesPerAccount = 300;

  // channel: not owned; outlives this. The queues are the print service's
  // (CupsPrintQueues).
  RootCoprocessPrinting(io::MsgIpc* channel, long uid);
  // queues: not owned; outlives this.
  RootCoprocessPrinting(io::MsgIpc* channel, long uid, PrintQueues* queues);
  ~RootCoprocessPrinting() override;

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  // Whether uri is "zel:/<head>/<owner>@<rest>" with owner the decimal uid.
  static bool ownedBy(const std::string& uri, long uid);

 private:
  std::unique_ptr<PrintQueues> own_;
  // The print service's queues of uid_.
  size_t ownedQueues();
  // Whether allowed names only this account (or nobody).
  bool onlyThisAccount(const std::string& allowed) const;

  PrintQueues* queues_;  // not owned, or own_
  long uid_;
  std::string userName_;  // of uid_; empty when it has no account
};

}  // namespace print
