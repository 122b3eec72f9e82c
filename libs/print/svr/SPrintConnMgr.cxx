#include "print/svr/SPrintConnMgr.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/FdIo.h"
#include "io/OffLoopCall.h"
#include "os/NamedPipeListener.h"
#include "os/RuntimeDir.h"
#include "os/RuntimeFileName.h"
#include "os/UserInfo.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/Timer.h"
#include "plat/svc/TempFile.h"
#include "print/CupsApi.h"
#include "print/Ppd.h"
#include "print/svr/PrintProxyUnixFile.h"
#include "rdr/Exception.h"
#include "rdr/FileOutStream.h"
#include "rdr/InStream.h"
#include "score/DesktopOwner.h"

namespace print {

namespace {

plat::LogSrc vlog("SPrintConnMgr");

constexpr size_t kMaxDisplayName = 120;
constexpr unsigned kMaxNotification = 4096;

std::string errorText(uint32_t status) {
  try {
    return cups::ippErrorString(int(status));
  } catch (plat::Exception&) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%x", status);
    return buf;
  }
}

// Logs a queue operation that failed, as "Failed to <what>: ..."; a
// missing libcups as such. True when it failed.
bool queueOpFailed(const char* what, bool ok, uint32_t status, std::exception_ptr error) {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (plat::DynamicFnLoadFailed& e) {
      cups::reportMissing(vlog, e.str());
    } catch (plat::Exception& e) {
      vlog.error("Failed to %s: %s", what, e.str());
    } catch (...) {
    }
    return true;
  }
  if (!ok) {
    vlog.error("Failed to %s: %s", what, errorText(status).c_str());
    return true;
  }
  return false;
}

// The base name of path when path lies directly in dir, else empty.
std::string nameIn(const std::string& dir, const std::string& path) {
  if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 ||
      path[dir.size()] != '/')
    return {};
  std::string name = path.substr(dir.size() + 1);
  if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
  return name;
}

}  // namespace

// One queue made for one viewer printer.
struct SPrintConnMgr::PrinterQueue {
  PrinterQueue(const RemotePrinter& p, const QueueNames& n) : printer(p), names(n) {}
  ~PrinterQueue() {
    listener.reset();
    // Links in it are removed, not followed.
    plat::rmDirRecursive(names.jobDir.c_str(), true);
  }
  RemotePrinter printer;
  QueueNames names;
  std::unique_ptr<Acceptor> acceptor;
  std::unique_ptr<os::NamedPipeListener> listener;
};

class SPrintConnMgr::Acceptor : public io::IoAcceptor {
 public:
  Acceptor(SPrintConnMgr* mgr, PrinterQueue* queue) : mgr_(mgr), queue_(queue) {}
  void ioAccept(io::IoPtr io) override { mgr_->accepted(queue_, std::move(io)); }

 private:
  SPrintConnMgr* mgr_;   // not owned
  PrinterQueue* queue_;  // not owned; owns this
};

// A queue being added: its name chosen off the loop, then the addition.
struct SPrintConnMgr::Adding : private plat::Timer::Callback {
  RemotePrinter* printer = nullptr;  // not owned; null once the printer went
  QueueNames names;
  std::string format;
  std::unique_ptr<plat::TempFile> ppd;
  std::unique_ptr<io::OffLoopCall> probe;
  std::unique_ptr<AddRemPrinter::Request> request;
  // Its job folder and notification socket, made before the print service
  // is asked for the queue: a job may be sent as soon as the queue exists.
  std::unique_ptr<PrinterQueue> queue;
  // The names are asked for within the bound of every queue operation.
  std::function<void()> probeUnanswered;
  plat::Timer probeBound{this};

 private:
  bool handleTimeout(plat::Timer*) override {
    std::function<void()> f = probeUnanswered;  // may destroy this
    if (f) f();
    return false;
  }
};

SPrintConnMgr::QueueNames SPrintConnMgr::queueNames(const std::string& printerName, long pid,
                                                    uint32_t shareNumber, unsigned euid,
                                                    const std::string& runtimeDir) {
  QueueNames n;
  char tag[64];
  snprintf(tag, sizeof tag, "0x%lx_0x%x", pid, shareNumber);
  n.tag = tag;
  n.deviceId = std::to_string(euid) + "@" + n.tag;
  n.socketPath = runtimeDir + "/print." + n.tag;
  n.jobDir = n.socketPath + ".jobs";
  n.displayName = printerName.substr(0, kMaxDisplayName);
  n.queueName = n.displayName;
  for (char& c : n.queueName)
    if (c == ' ' || c == '#' || c == '/') c = '_';
  return n;
}

SPrintConnMgr::SPrintConnMgr(ft::Extension* ext, plat::BoolParameter* allowChangeDefault,
                             UserSettingsCallback* settings)
    : SPrintConnMgrBase(ext, allowChangeDefault, settings) {
  setFormats({"PDF", "ZRLE", "PS"});
  try {
    cups::setNoPasswordCallback();
  } catch (plat::DynamicFnLoadFailed& e) {
    cups::reportMissing(vlog, e.str());
  }
  desktopUserSet();
}

SPrintConnMgr::~SPrintConnMgr() {
  notifications_.clear();
  adding_.clear();
  requests_.clear();
  queues_.clear();
}

void SPrintConnMgr::forgetRequest(AddRemPrinter::Request* request) {
  for (auto it = requests_.begin(); it != requests_.end(); ++it)
    if (it->get() == request) {
      requests_.erase(it);
      return;
    }
}

void SPrintConnMgr::desktopUserSet() {
  const int uid = score::getDesktopUid();
  vlog.debug("desktopUserSet %d", uid);
  std::string user;
  if (uid != -1) {
    os::UserInfo info;
    info.lookup(false, nullptr, uid_t(uid));
    user = info.name();
  }
  allowedUser_ = user;
  for (const auto& q : queues_) {
    auto holder = std::make_shared<AddRemPrinter::Request*>(nullptr);
    auto req = AddRemPrinter::instance().beginSetAllowed(
        q->names.queueName, allowedUser_,
        [this, holder](bool ok, uint32_t status, std::exception_ptr error) {
          queueOpFailed("set allowed users", ok, status, error);
          forgetRequest(*holder);
        });
    *holder = req.get();
    requests_.push_back(std::move(req));
  }
  updateDefaultPrinter(std::nullopt);
}

std::unique_ptr<ft::FileProxy> SPrintConnMgr::createFileProxy(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::make_unique<PrintProxyUnixFile>(path.c_str(), name.c_str());
}

void SPrintConnMgr::printerAdded(RemotePrinter& printer) {
  if (!backendAvailable()) {
    vlog.status("CUPS backend unavailable");
    return;
  }
  for (const auto& q : queues_)
    if (q->printer.connection == printer.connection && q->printer.name == printer.name) {
      vlog.error("Error: duplicate printer %s", printer.name.c_str());
      return;
    }
  if (!printer.chosenFormat) {
    vlog.error("No supported format");
    return;
  }
  vlog.debug("Chosen format: %s", printer.chosenFormat->c_str());
  auto adding = std::make_unique<Adding>();
  adding->printer = &printer;
  adding->format = *printer.chosenFormat;
  try {
    adding->ppd = std::make_unique<plat::TempFile>();
    rdr::FileOutStream out(adding->ppd->getPath(), plat::File::kTruncate);
    writePpd(adding->format.c_str(), printer.info.getInt("PaperSize", 0), out);
    out.flush();
  } catch (plat::Exception& e) {
    vlog.error("Error generating PPD file: %s", e.str());
    return;
  }
  adding->names = queueNames(printer.name, long(getpid()), printer.shareNumber, unsigned(geteuid()),
                             os::getRuntimeDir(nullptr).str());
  // Asking the print service for names in use waits on it: off the loop.
  Adding* a = adding.get();
  auto names = std::make_shared<QueueNames>(a->names);
  auto failure = std::make_shared<std::string>();
  a->probe = std::make_unique<io::OffLoopCall>(
      [names, failure] {
        const size_t displayLen = names->displayName.size();
        const std::string baseQueue = names->queueName, baseDisplay = names->displayName;
        try {
          for (int i = 1; i <= 100; i++) {
            if (!cups::printerDeviceUri(names->queueName) || i == 100) break;
            names->queueName = baseQueue + "_" + std::to_string(i);
            names->displayName = baseDisplay.substr(0, displayLen) + " [" + std::to_string(i) + "]";
          }
        } catch (plat::DynamicFnLoadFailed& e) {
          *failure = e.str();
        }
      },
      [this, a, names, failure](std::exception_ptr) {
        a->probeBound.stop();
        if (!failure->empty()) {
          cups::reportMissing(vlog, failure->c_str());
          finishAdd(a, false, 0, nullptr);
          return;
        }
        if (!a->printer) {
          finishAdd(a, false, 0, nullptr);
          return;
        }
        a->names.queueName = names->queueName;
        a->names.displayName = names->displayName;
        if (!openQueue(a)) {
          finishAdd(a, false, 0, nullptr);
          return;
        }
        vlog.debug("adding printer (%s)", a->names.queueName.c_str());
        a->request = AddRemPrinter::instance().beginAdd(
            a->names.queueName, a->names.displayName, a->ppd->getPath(), a->names.deviceId,
            allowedUser_, a->format, [this, a](bool ok, uint32_t status, std::exception_ptr error) {
              finishAdd(a, ok, status, error);
            });
      });
  a->probeUnanswered = [this, a] {
    finishAdd(a, false, 0,
              std::make_exception_ptr(
                  plat::ExceptionFmt("No answer from the print service within %d ms",
                                     AddRemPrinter::answerBoundMs())));
  };
  a->probeBound.start(AddRemPrinter::answerBoundMs());
  adding_.push_back(std::move(adding));
}

void SPrintConnMgr::finishAdd(Adding* a, bool ok, uint32_t status, std::exception_ptr error) {
  std::unique_ptr<Adding> owned;
  for (auto it = adding_.begin(); it != adding_.end(); ++it)
    if (it->get() == a) {
      owned = std::move(*it);
      adding_.erase(it);
      break;
    }
  if (!owned) return;
  // A queue that is not taken up goes with owned, and so do the jobs that
  // came to it.
  struct Drop {
    SPrintConnMgr* mgr;
    std::unique_ptr<Adding>& adding;
    ~Drop() {
      if (adding->queue) mgr->dropNotifications(adding->queue.get());
    }
  } drop{this, owned};
  // The PPD has been read: it goes with owned.
  if (!error && !owned->request) return;  // never asked for
  if (queueOpFailed("add printer", ok, status, error)) return;
  if (status != 0)
    vlog.error(
        "CUPS reported an error when adding a printer: %s (0x%x). The CUPS service may need to "
        "be restarted.",
        errorText(status).c_str(), status);
  if (!owned->printer) {
    // The viewer withdrew the printer while its queue was being made.
    removeQueue(owned->names.queueName);
    return;
  }
  RemotePrinter& printer = *owned->printer;
  printer.queueName = owned->names.queueName;
  updateDefaultPrinter(std::nullopt);
  PrinterQueue* queue = owned->queue.get();
  queues_.push_back(std::move(owned->queue));
  for (auto& n : notifications_)
    if (n.second.second == queue) n.first->setHandler(this);
}

bool SPrintConnMgr::openQueue(Adding* a) {
  auto queue = std::make_unique<PrinterQueue>(*a->printer, a->names);
  queue->printer.queueName = a->names.queueName;
  try {
    // The job folder: private to this user; the back-end, as root, writes
    // into it and hands the files to its owner.
    if (mkdir(queue->names.jobDir.c_str(), 0700) != 0) {
      if (errno != EEXIST)
        throw plat::SystemExceptionFmt("mkdir(%s)", errno, queue->names.jobDir.c_str());
      struct stat st;
      if (lstat(queue->names.jobDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_uid != geteuid())
        throw plat::ExceptionFmt("%s is not a folder of this user", queue->names.jobDir.c_str());
      if (chmod(queue->names.jobDir.c_str(), 0700) != 0)
        throw plat::SystemExceptionFmt("chmod(%s)", errno, queue->names.jobDir.c_str());
    }
    os::NamedPipeListener::Options opts;
    opts.path = queue->names.socketPath.c_str();
    opts.priv = true;
    queue->listener = std::make_unique<os::NamedPipeListener>(opts);
    queue->acceptor = std::make_unique<Acceptor>(this, queue.get());
    queue->listener->setAcceptor(queue->acceptor.get());
  } catch (plat::Exception& e) {
    vlog.error("Error creating unix domain socket: %s", e.str());
    return false;
  }
  a->queue = std::move(queue);
  return true;
}

void SPrintConnMgr::dropNotifications(const PrinterQueue* queue) {
  for (auto n = notifications_.begin(); n != notifications_.end();)
    n = n->second.second == queue ? notifications_.erase(n) : std::next(n);
}

void SPrintConnMgr::removeQueue(const std::string& queueName) {
  auto holder = std::make_shared<AddRemPrinter::Request*>(nullptr);
  auto req = AddRemPrinter::instance().beginRem(
      queueName, [this, holder](bool ok, uint32_t status, std::exception_ptr error) {
        queueOpFailed("remove printer", ok, status, error);
        forgetRequest(*holder);
      });
  *holder = req.get();
  requests_.push_back(std::move(req));
}

void SPrintConnMgr::printerRemoved(RemotePrinter& printer) {
  for (auto& a : adding_)
    if (a->printer == &printer) a->printer = nullptr;
  for (auto it = queues_.begin(); it != queues_.end(); ++it) {
    PrinterQueue& q = **it;
    if (q.printer.connection != printer.connection || q.printer.name != printer.name) continue;
    vlog.debug("removing printer (%s)", q.names.queueName.c_str());
    updateDefaultPrinter(q.names.queueName);
    removeQueue(q.names.queueName);
    for (auto n = notifications_.begin(); n != notifications_.end();)
      n = n->second.second == &q ? notifications_.erase(n) : std::next(n);
    queues_.erase(it);
    return;
  }
}

void SPrintConnMgr::accepted(PrinterQueue* queue, io::IoPtr io) {
  // Only the print service's back-end, which it runs as root, names jobs.
  auto* fdio = dynamic_cast<io::FdIo*>(io.get());
  ucred cred{};
  socklen_t len = sizeof cred;
  if (!fdio || getsockopt(fdio->getFd(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      cred.uid != 0) {
    vlog.error("Job notification from a process of uid %d refused", fdio ? int(cred.uid) : -1);
    return;
  }
  io::Io* raw = io.get();
  notifications_[raw] = {std::move(io), queue};
  // A job of a queue whose adding has not been answered yet is read once it
  // has: until then its printer has no queue to be found by.
  const bool added = std::any_of(queues_.begin(), queues_.end(),
                                 [queue](const auto& q) { return q.get() == queue; });
  raw->setHandler(this, added);
}

bool SPrintConnMgr::jobFileAccepted(const RemotePrinter& printer, const std::string& path) {
  PrinterQueue* q = notifyingQueue_;
  if (!q || !printer.queueName || *printer.queueName != q->names.queueName) {
    vlog.error("Job file %s is not for the queue it was named on", path.c_str());
    return false;
  }
  const std::string name = nameIn(q->names.jobDir, path);
  if (name.empty()) {
    vlog.error("Job file %s is not in the queue's job folder", path.c_str());
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (fd >= 0) close(fd);
  if (!regular) vlog.error("Job file %s is not a regular file", path.c_str());
  return regular;
}

void SPrintConnMgr::readable(io::Io* io) {
  auto it = notifications_.find(io);
  if (it == notifications_.end()) return;
  PrinterQueue* queue = it->second.second;
  try {
    const plat::String text = io->getInStream().readString32(kMaxNotification, true);
    const std::string path = text.str();
    vlog.debug("Print .ini file notification: %s", path.c_str());
    notifyingQueue_ = queue;
    struct Reset {
      PrinterQueue*& q;
      ~Reset() { q = nullptr; }
    } reset{notifyingQueue_};
    // Checked before it is opened: a FIFO would stall the loop.
    if (jobFileAccepted(queue->printer, path) && !sharePrintJob(path))
      vlog.debug("Print job %s not shared", path.c_str());
  } catch (rdr::BlockException&) {
    return;
  } catch (plat::Exception& e) {
    vlog.status("Read error: %s", e.str());
  }
  notifications_.erase(io);
}

}  // namespace print
