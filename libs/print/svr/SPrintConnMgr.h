#pragma once

// Printing's connection manager: one print queue for every viewer printer,
// printable only by the desktop's owner, and per queue a notification
// socket on which the print service's back-end names the jobs printed
// there.
//
// The back-end writes a job's files into the queue's job folder,
// "<runtime dir>/print.<tag>.jobs" (private to the server's user), and
// sends over "<runtime dir>/print.<tag>" a 32-bit big-endian length (at
// most 4096) and the path of the job's ini file. Only a root peer is heard
// (the print service runs the back-end as root), and only regular files
// directly in that folder are sent and then deleted.
//
// Queue administration runs off the event loop; its answers come back on
// the loop.

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "print/AddRemPrinter.h"
#include "print/svr/SPrintConnMgrBase.h"

namespace io {
class OffLoopCall;
}
namespace os {
class NamedPipeListener;
}
namespace plat {
class TempFile;
}

namespace print {

class SPrintConnMgr : public SPrintConnMgrBase, private io::IoHandler {
 public:
  // Raises what desktopUserSet raises.
  SPrintConnMgr(ft::Extension* ext, plat::BoolParameter* allowChangeDefault,
                UserSettingsCallback* settings);
  // Closes every notification socket; the queues stay for the next tidy.
  ~SPrintConnMgr() override;

  // The desktop owner may print to every queue. Raises plat::SystemException
  // "...: account not found" for an owner without an account.
  void desktopUserSet();

  // The names of one queue.
  struct QueueNames {
    std::string tag, deviceId, socketPath, jobDir, displayName, queueName;
  };
  static QueueNames queueNames(const std::string& printerName, long pid, uint32_t shareNumber,
                               unsigned euid, const std::string& runtimeDir);

  const std::string& allowedUser() const { return allowedUser_; }
  // Queues made, and additions still under way.
  size_t queueCount() const { return queues_.size(); }
  size_t pendingCount() const { return adding_.size(); }
  // No queue operation of this manager is under way.
  bool idle() const { return adding_.empty() && requests_.empty(); }

 protected:
  std::unique_ptr<ft::FileProxy> createFileProxy(const std::string& path) override;
  void printerAdded(RemotePrinter& printer) override;
  void printerRemoved(RemotePrinter& printer) override;
  bool jobFileAccepted(const RemotePrinter& printer, const std::string& path) override;

 private:
  struct PrinterQueue;
  struct Adding;
  class Acceptor;

  // Called by the queue's acceptor.
  void accepted(PrinterQueue* queue, io::IoPtr io);
  void readable(io::Io* io) override;
  void finishAdd(Adding* adding, bool ok, uint32_t status, std::exception_ptr error);
  // The queue's job folder and notification socket; false (logged) when
  // they could not be made.
  bool openQueue(Adding* adding);
  // Forgets the notifications that came to queue, which is going.
  void dropNotifications(const PrinterQueue* queue);
  void removeQueue(const std::string& queueName);
  void forgetRequest(AddRemPrinter::Request* request);

  std::list<std::unique_ptr<PrinterQueue>> queues_;
  std::list<std::unique_ptr<Adding>> adding_;
  // Removals and permission changes under way; kept so their answers are
  // logged, dropped with this object.
  std::list<std::unique_ptr<AddRemPrinter::Request>> requests_;
  // Notification connections being read, and the queue each came to.
  std::map<io::Io*, std::pair<io::IoPtr, PrinterQueue*>> notifications_;
  std::string allowedUser_;
  PrinterQueue* notifyingQueue_ = nullptr;  // during sharePrintJob
};

}  // namespace print
