/*
 * Runs print queue operations one at a time and brings each answer back to the loop that asked. A
 * begin call puts the callback in a shared Pending, hands that to start() of the form in use and
 * returns a request holding the kicker and the timers. The direct form works on one worker thread,
 * which fills the Pending under its mutex and kicks the loop. The coprocess form sends a message
 * and pairs replies with waiting Pendings by order alone. Answer, timeout and lost channel all go
 * through take(), so the callback runs at most once.
 */
#include "print/AddRemPrinter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "io/FdKicker.h"
#include "io/FdKickerCallback.h"
#include "io/LoopWorkers.h"
#include "os/RuntimeDir.h"
#include "os/RuntimeFileName.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Timer.h"
#include "print/CupsApi.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "sysauth/RootCoprocess.h"

namespace print {

namespace {

plat::LogSrc vlog("CupsApi");

// Whole decimal text: signed 32-bit when it starts with "-", else unsigned.
bool parseUid(const std::string& text, uint32_t& uid) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t start = negative ? 1 : 0;
  // Refuses the empty text and a lone "-". Ten digits are enough for 4294967295, and the limit
  // keeps v far from overflowing its 64 bits.
  if (text.size() == start || text.size() - start > 10) return false;
  uint64_t v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + uint64_t(text[i] - '0');
  }
  if (negative) {
    if (v > 0x80000000ULL) return false;
    // Negative text maps to the same 32 bits as an unsigned uid: "-2" gives v = 2 and ends as
    // 4294967294.
    uid = uint32_t(-int64_t(v));
  } else {
    if (v > 0xffffffffULL) return false;
    uid = uint32_t(v);
  }
  return true;
}

// Deletes the notification socket "print.<tag>" in the uid's runtime
// folder: only a socket, never through a link, and only in a real folder
// the uid owns (the tidy runs as root over every user's folders).
void removeSocket(uint32_t uid, const std::string& tag) {
  const plat::String dir = os::getRuntimeDir(std::to_string(uid).c_str());
  // The folder is opened once, and the checks and the unlink below all go through this descriptor,
  // so swapping the path in between cannot point them at another folder.
  const int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  struct stat st;
  const std::string name = "print." + tag;
  // st is filled twice, first for the folder and then for the entry, so the owner test must come
  // before the second call. A symbolic link is examined as itself and fails S_ISSOCK.
  if (fstat(dirFd, &st) == 0 && st.st_uid == uid &&
      fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
    unlinkat(dirFd, name.c_str(), 0);
  close(dirFd);
}

// Decides whether printerTidy spares a queue. The path must be built as removeSocket builds it, or
// one socket would be tested and another deleted.
bool listening(uint32_t uid, const std::string& tag) {
  const plat::String dir = os::getRuntimeDir(std::to_string(uid).c_str());
  const std::string path = std::string(dir.str()) + "/print." + tag;
  try {
    return os::isNamedPipeListening(path.c_str(), false);
  } catch (plat::Exception&) {
    return true;  // cannot tell: keep it
  }
}

}  // namespace

AddRemPrinter::~AddRemPrinter() = default;
AddRemPrinter::Request::~Request() = default;

namespace {

// In milliseconds, for the whole process. A running timer keeps the value it was started with.
int answerBound = 60000;

// The loop's end of one operation: the direct form's worker wakes it, and
// an answer that does not come in time ends the operation with an error.
class PendingRequest : public AddRemPrinter::Request,
                       private io::FdKickerCallback,
                       private plat::Timer::Callback {
 public:
  explicit PendingRequest(std::shared_ptr<AddRemPrinter::Pending> p)
      : pending_(std::move(p)),
        kicker_(std::make_unique<io::FdKicker>(static_cast<io::FdKickerCallback*>(this))),
        seq_(nextSeq_++) {
    // live_ belongs to the thread, so a request has to be made, kicked and destroyed on the same
    // one: elsewhere the erase in the destructor would miss it and leave a dangling pointer.
    live_[seq_] = this;
    std::lock_guard<std::mutex> lock(pending_->mutex);
    pending_->kicker = kicker_.get();
  }
  ~PendingRequest() override {
    live_.erase(seq_);
    // done needs no lock, as only the asking loop touches it. The kicker does: a worker either
    // finishes its kick before the pointer is cleared, or finds null and skips it.
    pending_->done = nullptr;
    std::lock_guard<std::mutex> lock(pending_->mutex);
    pending_->kicker = nullptr;
  }
  void startBound() { bound_.start(answerBound); }

 private:
  // The loop dispatches the kickers of answers ready in one pass in no set
  // order, while the operations end in the order they began: every ended
  // one begun up to this one is told now, in that order.
  void kicked(io::FdKicker* kicker, rdr::InStream&) override {
    io::drainInput(kicker);
    // With requests 4, 5 and 6 ended and the kicker of 5 dispatched first, 4 and 5 are told in
    // that order and 6 waits for its own kick. tellIfEnded only starts a timer, so no callback can
    // change the map during the walk.
    for (auto& [seq, request] : live_) {
      if (seq > seq_) break;
      request->tellIfEnded();
    }
  }
  void tellIfEnded() {
    std::lock_guard<std::mutex> lock(pending_->mutex);
    // A request can be reached by its own kick and by those of later ones; telling_ keeps the
    // timer from being started again.
    if (!pending_->ended || telling_) return;
    telling_ = true;
    tell_.start(0);
  }
  // From timers: the kicker may not go inside its own call, and done may
  // destroy this.
  bool handleTimeout(plat::Timer* timer) override {
    // Both timers call back here, and the pointer tells an answer that is ready from a bound that
    // ran out.
    if (timer == &tell_) {
      bool ok;
      uint32_t status;
      std::exception_ptr error;
      {
        // The result is taken out in a block of its own, so the mutex is free when done runs. done
        // may destroy this request, and the destructor locks the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> lock(pending_->mutex);
        ok = pending_->ok;
        status = pending_->status;
        error = std::move(pending_->error);
      }
      bound_.stop();
      // The callback is moved into a local, so it stays alive even when it destroys this request.
      // No member may be touched after the call.
      if (AddRemPrinter::Done done = pending_->take()) done(ok, status, error);
      return false;
    }
    vlog.error("No answer from the print service within %d ms", answerBound);
    // The answer may have come just before the bound ran out and started tell_; once the timeout
    // is reported, that answer is not told.
    tell_.stop();
    if (AddRemPrinter::Done done = pending_->take())
      done(false, 0,
           std::make_exception_ptr(plat::ExceptionFmt(
               "No answer from the print service within %d ms", answerBound)));
    return false;
  }

  // Shared with the worker's job or the channel's waiting list, so a late answer still has a place
  // to go after this request is destroyed.
  std::shared_ptr<AddRemPrinter::Pending> pending_;
  std::unique_ptr<io::FdKicker> kicker_;
  plat::Timer tell_{this};
  plat::Timer bound_{this};
  uint64_t seq_;
  bool telling_ = false;
  // The requests alive on this thread, by the order they began.
  static thread_local uint64_t nextSeq_;
  static thread_local std::map<uint64_t, PendingRequest*> live_;
};

thread_local uint64_t PendingRequest::nextSeq_ = 0;
thread_local std::map<uint64_t, PendingRequest*> PendingRequest::live_;

}  // namespace

int AddRemPrinter::answerBoundMs() {
  return answerBound;
}

void AddRemPrinter::setAnswerBoundMsForTests(int ms) {
  answerBound = ms;
}

std::unique_ptr<AddRemPrinter::Request> AddRemPrinter::begin(Op op, Done done) {
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  // The request must exist before start(): its constructor sets pending->kicker, and a worker that
  // answered before that would wake nobody.
  auto request = std::make_unique<PendingRequest>(pending);
  start(op, std::move(pending));
  // Runs from the moment the operation is handed over, so time spent queued behind earlier
  // operations counts against the bound.
  request->startBound();
  return request;
}

std::unique_ptr<AddRemPrinter::Request> AddRemPrinter::beginAdd(
    const std::string& queueName, const std::string& info, const std::string& ppdPath,
    const std::string& deviceId, const std::string& allowedUsers, const std::string& format,
    Done done) {
  // The places matter: run() reads these fields by index, f[3] being the device id, and the
  // coprocess form sends them in this order.
  return begin({Op::kAdd, {queueName, info, ppdPath, deviceId, allowedUsers, format}},
               std::move(done));
}

std::unique_ptr<AddRemPrinter::Request> AddRemPrinter::beginRem(const std::string& queueName,
                                                                Done done) {
  return begin({Op::kRem, {queueName}}, std::move(done));
}

std::unique_ptr<AddRemPrinter::Request> AddRemPrinter::beginSetAllowed(
    const std::string& queueName, const std::string& allowedUsers, Done done) {
  return begin({Op::kSetAllowed, {queueName, allowedUsers}}, std::move(done));
}

std::unique_ptr<AddRemPrinter::Request> AddRemPrinter::beginTidy(Done done) {
  return begin({Op::kTidy, {}}, std::move(done));
}

// Reached from the lane's job with mutex_ held. The order of the fields is that of the begin
// functions. Tidying has no single answer to pass on, so it counts as true unless it throws.
bool AddRemPrinterDirect::run(const Op& op) {
  const std::string* f = op.fields;
  switch (op.kind) {
    case Op::kAdd:
      return printerAdd(f[0], f[1], f[2], f[3], f[4], f[5]);
    case Op::kRem:
      return printerRem(f[0]);
    case Op::kSetAllowed:
      return printerSetAllowed(f[0], f[1]);
    case Op::kTidy:
      printerTidy();
      return true;
  }
  return false;
}

AddRemPrinter& AddRemPrinter::instance() {
  // The initialiser runs once, so a channel that appears after the first call is not picked up.
  static const std::unique_ptr<AddRemPrinter> one = []() -> std::unique_ptr<AddRemPrinter> {
    if (io::MsgIpc* channel = sysauth::getRootCoprocessIpc())
      return std::make_unique<AddRemPrinterIpc>(channel);
    return std::make_unique<AddRemPrinterDirect>();
  }();
  return *one;
}

// ---- direct form

struct AddRemPrinterDirect::Job final : io::LoopWorkers::Job {
  Job(AddRemPrinterDirect* s, const Op& o, std::shared_ptr<Pending> p)
      : self(s), op(o), pending(std::move(p)) {}
  void run() override;

  AddRemPrinterDirect* self;  // not owned; joins its lane before it goes
  // A copy, as the op passed to start() may be gone by the time the worker gets to this job.
  Op op;
  std::shared_ptr<Pending> pending;
};

// Local statics are destroyed in the reverse of the order in which their construction ended.
// Bindings made inside this constructor are complete before the object is, so they go after it.
AddRemPrinterDirect::AddRemPrinterDirect()
    : lane_(std::make_unique<io::LoopWorkers>(1, io::LoopWorkers::Finish::kByJob)) {
  // The bindings are made now, so that they outlive a process-wide instance
  // whose destructor still removes queues at exit.
  cups::bindAll();
}

AddRemPrinterDirect::~AddRemPrinterDirect() {
  // The operation under way ends first; those queued are dropped.
  lane_.reset();
  // Taken only after the lane has gone: its job needs this mutex to finish, so waiting for it with
  // the mutex held would never end.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Calls cups::removePrinter and not printerRem, which would erase from the set being walked. The
  // try sits inside the loop, so one failure does not keep the other queues from being removed.
  for (const std::string& queue : added_) {
    try {
      cups::removePrinter(queue);
    } catch (plat::Exception&) {
    }
  }
}

bool AddRemPrinterDirect::printerAdd(const std::string& queueName, const std::string& info,
                                     const std::string& ppdPath, const std::string& deviceId,
                                     const std::string& allowedUsers, const std::string& format) {
  // Format "pdf" and device id "1000@ab" give "zel:/pdf/1000@ab", the form parseDeviceUri takes
  // apart again.
  return addUri(queueName, info, ppdPath, "zel:/" + format + "/" + deviceId, allowedUsers);
}

bool AddRemPrinterDirect::addUri(const std::string& queue, const std::string& info,
                                 const std::string& ppdFile, const std::string& uri,
                                 const std::string& allowedUsers) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool ok = cups::addPrinter(queue, info, ppdFile, uri, allowedUsers);
  if (ok) added_.insert(queue);
  // Read under the same lock and on the same thread as the request, because libcups keeps the last
  // error per thread and a later request replaces it.
  lastStatus = uint32_t(cups::cupsLastError());
  return ok;
}

bool AddRemPrinterDirect::printerRem(const std::string& queueName) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Forgotten before the attempt, so the destructor does not try this queue again even when the
  // removal fails or throws.
  added_.erase(queueName);
  const bool ok = cups::removePrinter(queueName);
  lastStatus = uint32_t(cups::cupsLastError());
  return ok;
}

bool AddRemPrinterDirect::printerSetAllowed(const std::string& queueName,
                                            const std::string& allowedUsers) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool ok = cups::setAllowedUsers(queueName, allowedUsers);
  lastStatus = uint32_t(cups::cupsLastError());
  return ok;
}

bool AddRemPrinterDirect::parseDeviceUri(const std::string& uri, uint32_t& uid, std::string& tag) {
  if (uri.compare(0, 5, "zel:/") != 0) return false;
  // In "zel:/pdf/1000@ab/x" the slash of the scheme is at 4, id is 8, at is 13 and end is 16,
  // which gives uid text "1000" and tag "ab". A slash between uid and "@" ends up in the uid text,
  // and parseUid refuses it.
  const size_t format = uri.find('/');
  const size_t id = uri.find('/', format + 1);
  if (id == std::string::npos) return false;
  const size_t at = uri.find('@', id + 1);
  if (at == std::string::npos) return false;
  const size_t end = uri.find('/', at + 1);
  // The tag stops at the next slash, so it holds none and "print." plus the tag names an entry
  // directly in the runtime folder. It is set even when the function goes on to return false.
  tag = uri.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  return !tag.empty() && parseUid(uri.substr(id + 1, at - id - 1), uid);
}

void AddRemPrinterDirect::printerTidy() {
  // Held for the whole pass; printerRem locks it again, which the recursive mutex allows.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool root = geteuid() == 0;
  try {
    // The list is a copy taken once, so removing queues neither disturbs the walk nor frees name,
    // which points into it.
    cups::Dests dests;
    for (int i = 0; i < dests.count(); ++i) {
      const char* name = dests.dests()[i].name;
      if (!name) continue;
      const std::optional<std::string> uri = cups::printerDeviceUri(name);
      uint32_t uid;
      std::string tag;
      if (!uri || !parseDeviceUri(*uri, uid, tag)) continue;
      if (!root && uid != geteuid()) continue;
      if (listening(uid, tag)) continue;
      vlog.debug("removing stale printer %s (%s)", name, uri->c_str());
      printerRem(name);
      removeSocket(uid, tag);
    }
  } catch (plat::DynamicFnLoadFailed&) {
  }
  // Outside the try, so stale sockets are cleaned up without libcups too.
  os::cleanStaleSockets(nullptr, "print");
}

std::set<std::string> AddRemPrinterDirect::added() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return added_;
}

void AddRemPrinterDirect::start(const Op& op, std::shared_ptr<Pending> pending) {
  lane_->submit(std::make_shared<Job>(this, op, std::move(pending)));
}

void AddRemPrinterDirect::Job::run() {
  bool ok = false;
  uint32_t status = 0;
  std::exception_ptr error;
  {
    // Covers the operation and the reading of lastStatus together, so a blocking call on another
    // thread cannot change the status in between. It is released before the Pending's mutex is
    // taken.
    std::lock_guard<std::recursive_mutex> lock(self->mutex_);
    try {
      ok = self->run(op);
      status = self->lastStatus;
    } catch (...) {
      // Whatever was thrown travels to the asking loop as a value, with ok false and status 0.
      error = std::current_exception();
    }
  }
  Pending& p = *pending;
  std::lock_guard<std::mutex> lock(p.mutex);
  p.ended = true;
  p.ok = ok;
  p.status = status;
  // Handed over whole: the loop, not this thread, lets the exception go.
  p.error = std::move(error);
  if (p.kicker) p.kicker->kick();
}

// ---- coprocess form

AddRemPrinterIpc::AddRemPrinterIpc(io::MsgIpc* channel) {
  setIpc(channel);
  channel->addReader("printerResult", this);
}

AddRemPrinterIpc::~AddRemPrinterIpc() {
  if (ipc) ipc->removeReader(this);
}

void AddRemPrinterIpc::start(const Op& op, std::shared_ptr<Pending> pending) {
  if (!ipc || !ipc->isAttached()) {
    // Told on the loop's next pass, as an answer would be.
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->ended = true;
    pending->error =
        std::make_exception_ptr(plat::Exception("The channel to the root coprocess has gone"));
    // Takes the same path as a worker's answer, so done is not called from inside begin(), before
    // the caller holds its Request.
    if (pending->kicker) pending->kicker->kick();
    return;
  }
  static const char* const names[] = {"printerAdd", "printerRem", "printerSetAllowed",
                                      "printerTidy"};
  // Both tables are indexed by Op::Kind and must follow its order; a new kind needs an entry in
  // each.
  static const int counts[] = {6, 1, 2, 0};
  rdr::OutStreamV4& out = ipc->writeMsg(names[op.kind]);
  for (int i = 0; i < counts[op.kind]; ++i)
    out.writeString8(op.fields[i].c_str());  // cut to 255 bytes
  out.endMsg(true);
  // One entry for each message sent, in the same order: processMsg has nothing else to match a
  // reply by.
  waiting_.push_back(std::move(pending));
}

bool AddRemPrinterIpc::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  // Both values are read before the early return, so a dropped reply is still consumed whole.
  const bool ok = in.readU8() != 0;
  const uint32_t status = in.readU16();
  // The coprocess answers in order; a reply nobody waits for is dropped.
  if (waiting_.empty()) return true;
  // An operation that timed out or was cancelled keeps its place here with done empty. Its reply
  // uses up that entry, so the next reply still meets the next operation.
  std::shared_ptr<Pending> p = std::move(waiting_.front());
  waiting_.pop_front();
  if (Done done = p->take()) done(ok, status, nullptr);
  return true;
}

void AddRemPrinterIpc::attached(io::MsgIpc* channel) {
  if (channel->isAttached()) return;
  // The coprocess went: everything under way fails.
  std::deque<std::shared_ptr<Pending>> gone;
  // Emptied before the callbacks run: one of them may begin a new operation, and that must not
  // touch the deque being walked.
  gone.swap(waiting_);
  const auto error =
      std::make_exception_ptr(plat::Exception("The channel to the root coprocess has gone"));
  for (const auto& p : gone) {
    if (Done done = p->take()) done(false, 0, error);
  }
}

// ---- the root coprocess's queues

bool CupsPrintQueues::deviceUri(const std::string& queue, std::string& uri) {
  const std::optional<std::string> found = cups::printerDeviceUri(queue);
  if (!found) return false;
  uri = *found;
  return true;
}

std::vector<std::string> CupsPrintQueues::deviceUris() {
  std::vector<std::string> uris;
  cups::Dests dests;
  for (int i = 0; i < dests.count(); ++i) {
    const cups::cups_dest_t& d = dests.dests()[i];
    // An entry with an instance is a saved set of options for a queue also listed under its plain
    // name, so counting it would repeat the URI.
    if (!d.name || d.instance) continue;
    // The list carries each queue's device URI; asked for where it does not.
    if (const char* uri = cups::cupsGetOption("device-uri", d.num_options, d.options)) {
      uris.push_back(uri);
    } else if (std::optional<std::string> found = cups::printerDeviceUri(d.name)) {
      uris.push_back(*found);
    }
  }
  return uris;
}

bool CupsPrintQueues::add(const std::string& queue, const std::string& description,
                          const std::string& ppdFile, const std::string& uri,
                          const std::string& allowedUsers) {
  // Going through direct_ also records the queue there, so destroying this object removes those
  // still left.
  return direct_.addUri(queue, description, ppdFile, uri, allowedUsers);
}

bool CupsPrintQueues::remove(const std::string& queue) {
  return direct_.printerRem(queue);
}

bool CupsPrintQueues::setAllowed(const std::string& queue, const std::string& allowedUsers) {
  return direct_.printerSetAllowed(queue, allowedUsers);
}

bool CupsPrintQueues::tidy() {
  direct_.printerTidy();
  return true;
}

}  // namespace print
