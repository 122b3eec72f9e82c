#include "rtp/ThreadedVideoPacketiser.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Mutex.h"
#include "plat/ScopeExit.h"
#include "plat/Thread.h"
#include "plat/ThreadRunner.h"
#include "rtp/VideoPacketiserBase.h"

namespace rtp {

namespace {

plat::LogSrc vlog("VideoPacketiser");

// Bounds a blocking write to a side that stopped reading.
constexpr int kBlockingTimeoutMs = 5000;

std::string fullText(const plat::Exception& e) {
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  return text;
}

// The largest of recent samples: three samples over a window counted in
// samples, as BBR keeps its bandwidth maximum.
class WindowedMax {
 public:
  explicit WindowedMax(uint64_t window) : window(window) {}

  void update(uint64_t v) {
    uint64_t t = ++count;
    Sample s{t, v};
    if (!valid || v >= best[0].v || t - best[2].t > window) {
      best[0] = best[1] = best[2] = s;
      valid = true;
      return;
    }
    if (v >= best[1].v)
      best[1] = best[2] = s;
    else if (v >= best[2].v)
      best[2] = s;
    uint64_t age = t - best[0].t;
    if (age > window) {
      best[0] = best[1];
      best[1] = best[2];
      best[2] = s;
      if (t - best[0].t > window) {
        best[0] = best[1];
        best[1] = best[2];
        best[2] = s;
      }
    } else if (best[1].t == best[0].t && age > window / 4) {
      best[1] = best[2] = s;
    } else if (best[2].t == best[1].t && age > window / 2) {
      best[2] = s;
    }
  }
  uint64_t get() const { return valid ? best[0].v : 0; }

 private:
  struct Sample {
    uint64_t t = 0, v = 0;
  };
  uint64_t window;
  uint64_t count = 0;
  bool valid = false;
  Sample best[3];
};

}  // namespace

// The thread's side: encodes each frame it is told of and leaves the packets
// in pending, under mutex, for the main thread to take.
class ThreadedVideoPacketiser::Runner : public plat::ThreadRunner,
                                        public VideoPacketiserBase,
                                        public io::MsgIpc::Reader {
 public:
  Runner() : batchSizes(50) {}

  void run(plat::Thread* thread) override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  void addPacket(const rfb::Region& region, uint32_t extSeq, uint32_t timestamp, uint16_t frame,
                 bool copyRect, bool marker, int length, const uint8_t* data,
                 uint32_t ssrc) override;
  void setError(const std::string& text) override;
  // Starts a frame from the main thread; the thread encodes it when told.
  void packetise(const VideoFrameJob& job, uint32_t ssrc) override;

  // Guards everything below and the base's state the main thread uses.
  plat::Mutex mutex;
  io::IoPtr threadEnd;  // handed to the thread when it starts
  bool running = false;  // a frame is in progress
  uint32_t pendingSsrc = 0;
  WindowedMax batchSizes;
  std::optional<std::string> error;
  using VideoPacketiserBase::pending;

 protected:
  void lockState() override { mutex.lock(); }
  void unlockState() override { mutex.unlock(); }

 private:
  // Send failures are ignored: the main thread sees the channel close.
  void sendResult(bool done, const std::optional<std::string>& text);

  io::MsgIpc* threadIpc = nullptr;  // the thread's channel while it runs; not owned
};

void ThreadedVideoPacketiser::Runner::run(plat::Thread*) {
  io::FdSelectManager loop(false);
  std::unique_ptr<io::MsgIpc> channel;
  try {
    channel = std::make_unique<io::MsgIpc>(nullptr, "PacketiseIpcThread");
    io::IoPtr end;
    {
      plat::MutexLocker lock(mutex);
      end = std::move(threadEnd);
      threadIpc = channel.get();
    }
    end->setTimeout(kBlockingTimeoutMs);
    channel->addReader("packetise", this);
    channel->ioAccept(std::move(end));
    while (channel->isAttached())
      loop.processEvents(-1);
  } catch (plat::Exception& e) {
    vlog.error("VideoPacketiserThread: %s", fullText(e).c_str());
  } catch (std::exception& e) {
    vlog.error("VideoPacketiserThread: %s", e.what());
  }
  {
    // Before the channel closes: once it has, the main thread may set up
    // the encoder again.
    plat::MutexLocker lock(mutex);
    running = false;
    packetising = false;
    threadIpc = nullptr;
  }
  channel.reset();
}

bool ThreadedVideoPacketiser::Runner::processMsg(const char*, rdr::InStream&, io::MsgIpc*) {
  for (;;) {
    {
      plat::MutexLocker lock(mutex);
      if (!running) break;
    }
    // An encoder may finish without a marked packet (nothing to send).
    if (encodeStep()) {
      plat::MutexLocker lock(mutex);
      running = false;
    }
  }
  std::optional<std::string> text;
  {
    plat::MutexLocker lock(mutex);
    text = error;
  }
  sendResult(true, text);
  return true;
}

void ThreadedVideoPacketiser::Runner::sendResult(bool done,
                                                 const std::optional<std::string>& text) {
  io::MsgIpc* channel;
  {
    plat::MutexLocker lock(mutex);
    channel = threadIpc;
  }
  if (!channel) return;
  try {
    rdr::OutStreamV4& out = channel->writeMsg("packetiseResult");
    out.writeU8(done ? 1 : 0);
    out.writeU8(text ? 1 : 0);
    if (text) out.writeString8(text->c_str());
    out.endMsg(true);
  } catch (plat::Exception&) {
  }
}

void ThreadedVideoPacketiser::Runner::addPacket(const rfb::Region& region, uint32_t extSeq,
                                                uint32_t timestamp, uint16_t frame,
                                                bool copyRect, bool marker, int length,
                                                const uint8_t* data, uint32_t ssrc) {
  bool early;
  {
    plat::MutexLocker lock(mutex);
    VideoPacketiserBase::addPacket(region, extSeq, timestamp, frame, copyRect, marker, length,
                                   data, ssrc);
    pendingSsrc = ssrc;
    early = !marker && pending.size() == kBatch;
    if (marker) running = false;
  }
  // Outside the lock: a blocked write must not hold up the main thread.
  if (early) sendResult(false, std::nullopt);
}

void ThreadedVideoPacketiser::Runner::setError(const std::string& text) {
  plat::MutexLocker lock(mutex);
  running = false;
  error = text;
}

void ThreadedVideoPacketiser::Runner::packetise(const VideoFrameJob& job, uint32_t ssrc) {
  plat::MutexLocker lock(mutex);
  PLAT_ASSERT(!running);
  running = true;
  error.reset();
  startFrame(job, ssrc);
}

ThreadedVideoPacketiser::ThreadedVideoPacketiser(VideoPacketiser::Callback* cb)
    : cb(cb),
      runner(std::make_unique<Runner>()),
      thread(std::make_unique<plat::Thread>("VideoPacketiserThread",
                                            static_cast<plat::ThreadRunner*>(runner.get()))),
      ipc(this, "EncodeIpcMain") {
  ipc.addReader("packetiseResult", this);
  setIpc(&ipc);
}

ThreadedVideoPacketiser::~ThreadedVideoPacketiser() {
  deleteGuard.markDeleted();
  ipc.close(false);
  thread.reset();
  runner.reset();
}

void ThreadedVideoPacketiser::startThread() {
  started = true;
  int fds[2];
  os::makeSocketPair(fds);
  io::IoPtr mainEnd(new io::FdIo(fds[0]));
  io::IoPtr threadEnd(new io::FdIo(fds[1]));
  mainEnd->setTimeout(kBlockingTimeoutMs);
  ipc.ioAccept(std::move(mainEnd));
  {
    plat::MutexLocker lock(runner->mutex);
    runner->threadEnd = std::move(threadEnd);
  }
  thread->start();
}

VideoEncoder* ThreadedVideoPacketiser::setupEncoder(const MediaFormat& format,
                                                    VideoEncoderFactory& factory) {
  plat::MutexLocker lock(runner->mutex);
  PLAT_ASSERT(!runner->running);
  return runner->setupEncoder(format, factory);
}

void ThreadedVideoPacketiser::alignRegion(rfb::Region& r, const rfb::Rect& rect) {
  runner->alignRegion(r, rect);
}

void ThreadedVideoPacketiser::getStats(uint64_t& pixels, uint64_t& rawBytes,
                                       uint64_t& encodedBytes) {
  plat::MutexLocker lock(runner->mutex);
  runner->getStats(pixels, rawBytes, encodedBytes);
}

void ThreadedVideoPacketiser::packetise(const VideoFrameJob& job, uint32_t ssrc) {
  if (!started) {
    try {
      startThread();
    } catch (plat::Exception& e) {
      ipc.close(false);
      vlog.error("Cannot start the packetiser thread: %s", fullText(e).c_str());
    }
  }
  if (!ipc.isAttached()) {
    cb->packetiseError("Not connected to packetiser thread");
    return;
  }
  runner->packetise(job, ssrc);
  frameInProgress = true;
  try {
    ipc.writeMsg("packetise").endMsg(true);
  } catch (plat::Exception& e) {
    {
      // The thread never heard of the frame.
      plat::MutexLocker lock(runner->mutex);
      runner->running = false;
    }
    frameInProgress = false;
    ipc.close(false);
    cb->packetiseError(fullText(e));
  }
}

void ThreadedVideoPacketiser::closed(io::MsgIpc*) {
  if (!frameInProgress) {
    vlog.error("Packetiser thread died");
    return;
  }
  frameInProgress = false;
  cb->packetiseError("Packetiser thread died");
}

bool ThreadedVideoPacketiser::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  // Read whole before acting: running short reruns this from the start.
  bool done = in.readU8() != 0;
  bool failed = in.readU8() != 0;
  std::string text;
  if (failed) text = in.readStdString8(true);
  if (!frameInProgress) return true;

  uint32_t ssrc;
  {
    plat::MutexLocker lock(runner->mutex);
    // Room for a batch as large as recent ones, so that appending on the
    // thread does not reallocate during a frame.
    size_t room = size_t(runner->batchSizes.get()) + 16;
    batch.clear();
    if (batch.capacity() < room) batch.reserve(room);
    batch.swap(runner->pending);
    runner->batchSizes.update(batch.size());
    ssrc = runner->pendingSsrc;
  }
  plat::DeleteGuard::Watch watch(deleteGuard);
  if (failed) {
    frameInProgress = false;
    // What the frame built before failing goes now, so that numbering stays
    // consecutive and nothing piles up behind failing frames.
    if (!batch.empty()) {
      cb->packetsReady(batch, ssrc, false);
      if (watch.deleted()) return true;
      batch.clear();
    }
    cb->packetiseError(text);
    return true;
  }
  if (done) frameInProgress = false;
  if (batch.empty() && !done) return true;
  cb->packetsReady(batch, ssrc, done);
  if (!watch.deleted()) batch.clear();
  return true;
}

}  // namespace rtp
