#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "aud/AudioFormat.h"
#include "io/IoPtr.h"
#include "io/MsgIpc.h"
#include "plat/Kickee.h"
#include "plat/Mutex.h"
#include "plat/ThreadRunner.h"
#include "rtp/AudioPacketizer.h"
#include "rtp/MediaFormat.h"

namespace aud {
class AudioSource;
}

namespace plat {
class Kicker;
class Thread;
}  // namespace plat

namespace rtp {

// An AudioPacketizerImpl on a thread of its own, "AudioPacketizerThread",
// with its own event loop; the capture lives there too. Commands go to the
// thread as messages over a socket pair, their values in the shared state;
// packets come back through a queue under the lock and a kick of the
// owner's thread. Made, used and destroyed on the owner's thread.
class AudioPacketizerThreaded : public AudioPacketizer,
                                private io::MsgIpc::Callback,
                                private io::MsgIpc::Reader,
                                private plat::Kickee,
                                private plat::ThreadRunner {
 public:
  // How long a blocking read or write on the channel may wait.
  static constexpr int kTimeoutMs = 5000;

  // callback, source: not owned; outlive this. Waits (at most kTimeoutMs)
  // for the thread to report the capture format; callback.formatChanged
  // has been called when the constructor returns.
  AudioPacketizerThreaded(AudioPacketizer::Callback& callback, aud::AudioSource& source,
                          int maxPayload, const char* peerAddress);
  // Closes the channel, which ends the thread, and joins it.
  ~AudioPacketizerThreaded() override;

  void pauseCapture(bool paused) override;
  void updateDesc(uint32_t ssrc) override;
  void setMediaFormat(const MediaFormat& format) override;
  void setMaxPayload(int bytes) override;
  void setLossRate(float rate) override;
  const aud::AudioFormat& getFormat() override { return mainFormat_; }

  // Packets dropped because the owner did not take them in time.
  uint64_t droppedPackets();
  // The thread's channel closed before this object went.
  bool threadDied() const { return died_; }

 private:
  class Worker;

  // What the two threads share. The atomics are written before the message
  // that announces them.
  struct Shared {
    plat::Mutex mutex;  // guards the members up to the atomics
    MediaFormat format{-1, -1, {}, {}, {}};
    aud::AudioFormat captureFormat;
    RtpPacketList queue;
    uint64_t dropped = 0;
    bool overflowLogged = false;
    std::string failure;
    std::atomic<uint32_t> ssrc{0};
    std::atomic<int> maxPayload{0};
    std::atomic<uint32_t> lossRateBits{0};
  };

  // io::MsgIpc::Callback
  void closed(io::MsgIpc* ipc) override;
  // io::MsgIpc::Reader: "formatChanged" and "packetizerFailed".
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  // plat::Kickee: packets are waiting in the queue.
  void kicked(plat::Kicker* kicker) override;
  // plat::ThreadRunner
  void run(plat::Thread* thread) override;

  void send(const char* name, int bodyLength = 0, const uint8_t* body = nullptr);
  void readInitialFormat();

  AudioPacketizer::Callback& callback_;  // not owned
  aud::AudioSource& source_;              // not owned
  std::string peerAddress_;
  Shared shared_;
  aud::AudioFormat mainFormat_;
  RtpPacketList packets_;
  std::unique_ptr<plat::Kicker> kicker_;
  std::unique_ptr<io::MsgIpc> ipc_;
  // The thread's end of the socket pair, taken by the thread when it starts.
  io::IoPtr threadEnd_;
  std::unique_ptr<plat::Thread> thread_;
  bool died_ = false;
  bool destroying_ = false;
};

}  // namespace rtp
