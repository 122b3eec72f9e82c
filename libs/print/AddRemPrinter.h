#pragma once

// The print service's queues of viewer printers: add, remove, set who may
// print, and tidy away queues whose server has gone. A queue's device URI
// is "zel:/<format>/<device id>", the device id "<uid>@<tag>", the tag
// naming the notification socket "print.<tag>" in the uid's runtime folder.
//
// Two forms: AddRemPrinterDirect speaks IPP to the print service itself
// (as root, or a server without a root coprocess), AddRemPrinterIpc asks
// the root coprocess. instance() picks one for the life of the process.
//
// The operations answer on the loop that asked, whatever other loops of
// the process do; operations of one object run one at a time, in the order
// asked. An answer that does not come within answerBoundMs() ends the
// operation with an error. The direct form also has blocking operations,
// for a thread that does nothing else (the coprocess, its own worker).

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "io/MsgIpc.h"
#include "print/PrintQueues.h"

namespace io {
class FdKicker;
class LoopWorkers;
}

namespace print {

class AddRemPrinter {
 public:
  virtual ~AddRemPrinter();

  // What an operation answers: true when the service (or the coprocess)
  // answered, with its IPP status (0 for successful-ok, possibly an
  // error), or what failed (plat::DynamicFnLoadFailed without libcups, a
  // broken channel).
  using Done = std::function<void(bool ok, uint32_t status, std::exception_ptr error)>;
  // Destroying it before the answer cancels the callback (the operation
  // itself still runs).
  class Request {
   public:
    virtual ~Request();
  };
  std::unique_ptr<Request> beginAdd(const std::string& queueName, const std::string& info,
                                    const std::string& ppdPath, const std::string& deviceId,
                                    const std::string& allowedUsers, const std::string& format,
                                    Done done);
  std::unique_ptr<Request> beginRem(const std::string& queueName, Done done);
  std::unique_ptr<Request> beginSetAllowed(const std::string& queueName,
                                           const std::string& allowedUsers, Done done);
  std::unique_ptr<Request> beginTidy(Done done);

  // The process's administrator, made on first use (on the main thread):
  // the coprocess form when sysauth::getRootCoprocessIpc gives a channel,
  // else the direct form.
  static AddRemPrinter& instance();

  // One operation and its fields, in the order of the coprocess messages.
  struct Op {
    enum Kind { kAdd, kRem, kSetAllowed, kTidy } kind;
    std::string fields[6];
  };
  struct Pending {
    // On the asking loop: null once answered or cancelled.
    Done done;
    Done take() {
      Done d = std::move(done);
      done = nullptr;
      return d;
    }
    // The direct form's answer, set on its worker thread.
    std::mutex mutex;
    bool ended = false;
    bool ok = false;
    uint32_t status = 0;
    std::exception_ptr error;
    io::FdKicker* kicker = nullptr;  // null once the request went
  };

  // How long a begin... operation may go unanswered.
  static int answerBoundMs();
  static void setAnswerBoundMsForTests(int ms);

 protected:
  // Starts op; its answer reaches pending->done on the calling loop.
  virtual void start(const Op& op, std::shared_ptr<Pending> pending) = 0;

 private:
  std::unique_ptr<Request> begin(Op op, Done done);
};

// IPP to the print service, in this process.
class AddRemPrinterDirect : public AddRemPrinter {
 public:
  AddRemPrinterDirect();
  // Removes every queue this object added and did not remove, ignoring
  // failures.
  ~AddRemPrinterDirect() override;

  // The blocking operations: true when the service answered; its IPP
  // status is then in lastStatus, possibly an error.
  bool printerAdd(const std::string& queueName, const std::string& info, const std::string& ppdPath,
                  const std::string& deviceId, const std::string& allowedUsers,
                  const std::string& format);
  bool printerRem(const std::string& queueName);
  bool printerSetAllowed(const std::string& queueName, const std::string& allowedUsers);
  // Removes the queues of device URI "zel:/..." whose uid is this
  // process's (any uid as root) and whose notification socket nobody
  // listens on, with that socket; then every stale "print" socket.
  // Without libcups it ends quietly.
  void printerTidy();

  // The IPP status of the last blocking operation, 0 for successful-ok;
  // the worker's operations change it too.
  uint32_t lastStatus = 0;

  // A queue with a whole device URI, for the root coprocess, which has
  // checked it.
  bool addUri(const std::string& queue, const std::string& info, const std::string& ppdFile,
              const std::string& uri, const std::string& allowedUsers);

  // The queues added and not removed, in byte order.
  std::set<std::string> added() const;

  // Parts of a device URI "zel:/<format>/<uid>@<tag>[/...]": false unless
  // the scheme is "zel:/", the uid a number (signed when it starts with
  // "-") and the tag not empty.
  static bool parseDeviceUri(const std::string& uri, uint32_t& uid, std::string& tag);

 protected:
  void start(const Op& op, std::shared_ptr<Pending> pending) override;

 private:
  // The blocking form of op.
  bool run(const Op& op);
  struct Job;

  // The operations and added_ run under it: a blocking form may run on
  // another thread than the lane's.
  mutable std::recursive_mutex mutex_;
  std::set<std::string> added_;
  // The operations begun from loops, one at a time, in order, on one thread
  // of their own: no answer waits on another loop, and libcups keeps its
  // per-thread state there. Joined first when this object goes.
  std::unique_ptr<io::LoopWorkers> lane_;
};

// The root coprocess's queues: the direct form as root.
class CupsPrintQueues : public PrintQueues {
 public:
  bool deviceUri(const std::string& queue, std::string& uri) override;
  std::vector<std::string> deviceUris() override;
  bool add(const std::string& queue, const std::string& description, const std::string& ppdFile,
           const std::string& uri, const std::string& allowedUsers) override;
  bool remove(const std::string& queue) override;
  bool setAllowed(const std::string& queue, const std::string& allowedUsers) override;
  bool tidy() override;
  int lastStatus() const override { return int(direct_.lastStatus); }

 private:
  AddRemPrinterDirect direct_;
};

// The same operations through the root coprocess: "printerAdd",
// "printerRem", "printerSetAllowed", "printerTidy", each answered with
// "printerResult" (ok u8, status u16), read by the channel on the loop. A
// channel that has gone fails the operation.
class AddRemPrinterIpc : public AddRemPrinter, public io::MsgIpc::Reader {
 public:
  // channel: not owned; registers as the reader of "printerResult".
  explicit AddRemPrinterIpc(io::MsgIpc* channel);
  ~AddRemPrinterIpc() override;

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void attached(io::MsgIpc* ipc) override;

 protected:
  void start(const Op& op, std::shared_ptr<Pending> pending) override;

 private:
  // The operations asked, in order, until their reply.
  std::deque<std::shared_ptr<Pending>> waiting_;
};

}  // namespace print
