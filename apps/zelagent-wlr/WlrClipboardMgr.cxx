#include "WlrClipboardMgr.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "agent/agentMessages.h"
#include "io/FdHandler.h"
#include "io/FdManager.h"
#include "io/OwnedFd.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace wlr {

namespace {

plat::LogSrc vlog("WlrClipboardMgr");

[[maybe_unused]] const int kTextsRegistered = agent::registerMessages();

const char kTextMime[] = "text/plain;charset=utf-8";

void offerMime(void*, zwlr_data_control_offer_v1*, const char*) {}
const zwlr_data_control_offer_v1_listener kOfferListener = {offerMime};

int64_t nowMs() {
  return plat::monoTime() / (plat::kTimeSecond / 1000);
}

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// Writes the text into a requester's pipe as it takes it, so that a pipe
// smaller than the text never blocks the loop; owns the descriptor.
class WlrClipboardMgr::SendJob : public io::FdHandler {
 public:
  SendJob(int fd, const std::string& text) : io::FdHandler(fd, true), text_(text) {
    setNonBlocking(fd);
  }
  ~SendJob() override {
    if (manager_) manager_->registerHandler(this, false);
  }

  // Writes what the pipe takes now. False once finished (all written, or
  // failed).
  bool writeSome() {
    while (done_ < text_.size()) {
      ssize_t n = ::write(fd_, text_.data() + done_, text_.size() - done_);
      if (n > 0) {
        done_ += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        return true;
      } else {
        vlog.error("error sending clipboard data");
        finished_ = true;
        return false;
      }
    }
    finished_ = true;
    return false;
  }
  // Waits for the loop to say the pipe takes more.
  void watch(io::FdManager* manager, plat::Timer* sweep) {
    manager_ = manager;
    sweep_ = sweep;
    manager_->registerHandler(this, true);
    manager_->setInterest(this, false, true, false, false, false);
  }
  bool finished() const { return finished_; }

  void readable() override {}
  void writable() override {
    if (writeSome()) return;
    // Destroyed by the owner's sweep, outside the loop's pass over handlers.
    manager_->setInterest(this, false, false, false, false, false);
    sweep_->start(0);
  }
  void fdManagerDestroyed() override { manager_ = nullptr; }

 private:
  std::string text_;
  size_t done_ = 0;
  bool finished_ = false;
  io::FdManager* manager_ = nullptr;  // not owned; set while registered
  plat::Timer* sweep_ = nullptr;      // not owned; the owner's
};

plat::IntParameter& WlrClipboardMgr::maxClipboardSize() {
  static plat::IntParameter p("MaxClipboardSizeWlr", plat::LocKey("wlr_param_maxclipboardsizewlr"),
                              16777216, false, nullptr, 0, INT_MAX);
  return p;
}

WlrClipboardMgr::WlrClipboardMgr(wl_display* display, zwlr_data_control_manager_v1* manager,
                                 Callback* callback)
    : display_(display),
      manager_(manager),
      callback_(callback),
      settleTimer_(this),
      sweepTimer_(this) {}

WlrClipboardMgr::~WlrClipboardMgr() {
  deleteGuard_.markDeleted();
  settleTimer_.stop();
  sweepTimer_.stop();
  jobs_.clear();
  for (std::unique_ptr<Source>* slot : {&clipboard_, &primary_})
    if (*slot) zwlr_data_control_source_v1_destroy((*slot)->source);
  if (pendingOffer_) zwlr_data_control_offer_v1_destroy(pendingOffer_);
  for (zwlr_data_control_offer_v1* offer : unnamedOffers_)
    zwlr_data_control_offer_v1_destroy(offer);
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
}

void WlrClipboardMgr::setSeat(wl_seat* seat) {
  vlog.status("init");
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  static const zwlr_data_control_device_v1_listener listener = {deviceDataOffer, deviceSelection,
                                                                deviceFinished, deviceSelection};
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat);
  zwlr_data_control_device_v1_add_listener(device_, &listener, this);
  wl_display_flush(display_);
}

void WlrClipboardMgr::setText(const char* text, int length) {
  if (!device_ || length < 0) return;
  std::string t(text, size_t(length));
  if (haveServerText_ && t == serverText_) return;
  serverText_ = std::move(t);
  haveServerText_ = true;
  // Primary selections came with version 2 of the device.
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(device_)) >= 2)
    offerSelection(primary_, true);
  offerSelection(clipboard_, false);
  wl_display_flush(display_);
}

void WlrClipboardMgr::offerSelection(std::unique_ptr<Source>& slot, bool primary) {
  static const zwlr_data_control_source_v1_listener listener = {sourceSend, sourceCancelled};
  auto fresh = std::make_unique<Source>();
  fresh->owner = this;
  fresh->source = zwlr_data_control_manager_v1_create_data_source(manager_);
  zwlr_data_control_source_v1_add_listener(fresh->source, &listener, fresh.get());
  zwlr_data_control_source_v1_offer(fresh->source, kTextMime);
  if (primary) {
    zwlr_data_control_device_v1_set_primary_selection(device_, fresh->source);
  } else {
    zwlr_data_control_device_v1_set_selection(device_, fresh->source);
  }
  // The replaced source's cancellation finds it gone.
  if (slot) zwlr_data_control_source_v1_destroy(slot->source);
  slot = std::move(fresh);
}

void WlrClipboardMgr::sourceSend(void* data, zwlr_data_control_source_v1*, const char*,
                                 int32_t fd) {
  static_cast<Source*>(data)->owner->send(fd);
}

void WlrClipboardMgr::sourceCancelled(void* data, zwlr_data_control_source_v1*) {
  Source* source = static_cast<Source*>(data);
  WlrClipboardMgr* self = source->owner;
  for (std::unique_ptr<Source>* slot : {&self->clipboard_, &self->primary_}) {
    if (slot->get() != source) continue;
    zwlr_data_control_source_v1_destroy(source->source);
    slot->reset();
    return;
  }
}

void WlrClipboardMgr::send(int fd) {
  auto job = std::make_unique<SendJob>(fd, serverText_);
  if (!job->writeSome()) return;
  io::FdManager* manager = io::FdManager::current();
  if (!manager) {
    vlog.error("error sending clipboard data");
    return;
  }
  job->watch(manager, &sweepTimer_);
  jobs_.push_back(std::move(job));
}

void WlrClipboardMgr::serveJobs() {
  for (auto& job : jobs_)
    if (!job->finished()) job->writeSome();
  jobs_.remove_if([](const std::unique_ptr<SendJob>& job) { return job->finished(); });
}

bool WlrClipboardMgr::handleTimeout(plat::Timer* timer) {
  if (timer == &sweepTimer_) {
    jobs_.remove_if([](const std::unique_ptr<SendJob>& job) { return job->finished(); });
    return false;
  }
  if (callback_) callback_->clipboardText(desktopText_.data(), int(desktopText_.size()));
  return false;
}

void WlrClipboardMgr::deviceDataOffer(void* data, zwlr_data_control_device_v1*,
                                      zwlr_data_control_offer_v1* offer) {
  WlrClipboardMgr* self = static_cast<WlrClipboardMgr*>(data);
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, nullptr);
  self->unnamedOffers_.push_back(offer);
}

void WlrClipboardMgr::deviceSelection(void* data, zwlr_data_control_device_v1*,
                                      zwlr_data_control_offer_v1* offer) {
  if (!offer) return;
  WlrClipboardMgr* self = static_cast<WlrClipboardMgr*>(data);
  auto& unnamed = self->unnamedOffers_;
  auto it = std::find(unnamed.begin(), unnamed.end(), offer);
  if (it == unnamed.end()) return;  // read already, or not ours to read
  unnamed.erase(it);
  self->readOffer(offer);
}

void WlrClipboardMgr::deviceFinished(void* data, zwlr_data_control_device_v1*) {
  WlrClipboardMgr* self = static_cast<WlrClipboardMgr*>(data);
  zwlr_data_control_device_v1_destroy(self->device_);
  self->device_ = nullptr;
}

void WlrClipboardMgr::readOffer(zwlr_data_control_offer_v1* offer) {
  // A selection that comes during the round trip of a read waits for it;
  // only the newest is read.
  if (reading_) {
    if (pendingOffer_) zwlr_data_control_offer_v1_destroy(pendingOffer_);
    pendingOffer_ = offer;
    return;
  }
  reading_ = true;
  while (offer) {
    if (!readOne(offer)) return;  // destroyed meanwhile
    offer = pendingOffer_;
    pendingOffer_ = nullptr;
  }
  reading_ = false;
}

bool WlrClipboardMgr::readOne(zwlr_data_control_offer_v1* offer) {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    plat::SystemException e("pipe", errno);
    vlog.error("failed to read clipboard data: %s", e.message());
    zwlr_data_control_offer_v1_destroy(offer);
    return true;
  }
  io::OwnedFd readEnd(fds[0]), writeEnd(fds[1]);
  zwlr_data_control_offer_v1_receive(offer, kTextMime, writeEnd.get());
  // The request holds a copy of its own; ours would keep the pipe open.
  writeEnd.reset();
  zwlr_data_control_offer_v1_destroy(offer);
  wl_display_flush(display_);
  // Our own source may be the one asked to send: the round trip runs its
  // handler (and any other).
  wl_display_roundtrip(display_);
  if (watch.deleted()) return false;
  setNonBlocking(readEnd.get());

  const int64_t deadline = nowMs() + kReadTimeoutMs;
  const size_t limit = size_t(maxClipboardSize().getValue());
  std::string bytes;
  bool any = false;
  for (;;) {
    int64_t left = deadline - nowMs();
    if (left <= 0) {
      vlog.error("timeout waiting for clipboard data");
      if (!any) return true;
      break;
    }
    // Our own pending sends are written meanwhile: the reader may be us.
    std::vector<pollfd> fdsToPoll{{readEnd.get(), POLLIN, 0}};
    for (auto& job : jobs_)
      if (!job->finished()) fdsToPoll.push_back({job->getFd(), POLLOUT, 0});
    int r = poll(fdsToPoll.data(), nfds_t(fdsToPoll.size()), int(left));
    if (r < 0 && errno != EINTR) {
      plat::SystemException e("poll", errno);
      vlog.error("failed to read clipboard data: %s", e.message());
      return true;
    }
    if (fdsToPoll.size() > 1) serveJobs();
    if (r <= 0 || !(fdsToPoll[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;

    int available = 0;
    if (ioctl(readEnd.get(), FIONREAD, &available) != 0 || available <= 0) {
      if (!any) {
        vlog.error("no clipboard data available");
        return true;
      }
      break;  // the writer has closed its end: all there
    }
    any = true;
    size_t want = size_t(available);
    if (limit > 0 && bytes.size() + want > limit) {
      vlog.error("clipboard data too large (%zu bytes), truncating to %zu", bytes.size() + want,
                 limit);
      want = limit - bytes.size();
    }
    size_t at = bytes.size();
    bytes.resize(at + want);
    ssize_t n = ::read(readEnd.get(), bytes.data() + at, want);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) n = 0;
    if (n < 0) {
      plat::SystemException e("read", errno);
      vlog.error("failed to read clipboard data: %s", e.message());
      return true;
    }
    bytes.resize(at + size_t(n));
    if (limit > 0 && bytes.size() >= limit) {
      // Filled to the limit exactly: whatever else comes before the end of
      // the text (or the time) is cut off too.
      int more = 0;
      pollfd end = {readEnd.get(), POLLIN, 0};
      int wait = int(std::max<int64_t>(0, deadline - nowMs()));
      if (want == size_t(available) && poll(&end, 1, wait) > 0 &&
          ioctl(readEnd.get(), FIONREAD, &more) == 0 && more > 0)
        vlog.error("clipboard data too large (%zu bytes), truncating to %zu",
                   bytes.size() + size_t(more), limit);
      break;
    }
  }
  if (bytes.empty() || bytes == desktopText_) return true;
  desktopText_ = std::move(bytes);
  if (callback_) settleTimer_.start(kSettleMs);
  return true;
}

}  // namespace wlr
