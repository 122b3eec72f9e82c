#pragma once

// The root coprocess's reader of the printer queue requests, all fields
// text8: "printerAdd" (queue, description, PPD file, device-URI tail,
// allowed users, device-URI head), "printerRem" (queue),
// "printerSetAllowed" (queue, allowed users), "printerTidy" (nothing).
// Each is answered with "printerResult": ok u8, IPP status u16. A queue's
// device URI is "zel:/<head>/<tail>", the tail starting "<uid>@": only
// the session uid's queues are changed. The PPD file is opened with the
// session user's rights, never through a link, and must be a regular file
// of at most kMaxPpdBytes; the print service gets a private copy.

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
  static constexpr size_t kMaxPpdBytes = 256 * 1024;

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
  PrintQueues* queues_;  // not owned, or own_
  long uid_;
};

}  // namespace print
