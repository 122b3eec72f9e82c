#include "rtp/AudioPacketizerThreaded.h"

#include <bit>

#include "aud/AudioSource.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Thread.h"
#include "plat/ipc/Kicker.h"
#include "rdr/InStream.h"
#include "rtp/AudioPacketizerImpl.h"

namespace rtp {

namespace {

plat::LogSrc vlog("AudioPacketizerThreaded");

const char* const kThreadMessages[] = {"pauseCapture", "updateDesc", "setMediaFormat",
                                       "setMaxPayload", "setLossRate"};

// Texts are copied only when they differ, so the other side's copy never
// shares a buffer being rewritten.
void copyFormat(MediaFormat& to, const MediaFormat& from) {
  to.payloadType = from.payloadType;
  to.clockRate = from.clockRate;
  if (to.encodingName != from.encodingName) to.encodingName = from.encodingName;
  if (to.encodingParams != from.encodingParams) to.encodingParams = from.encodingParams;
  if (to.fmtp != from.fmtp) to.fmtp = from.fmtp;
}

void sendMsg(io::MsgIpc& ipc, const char* name, int bodyLength = 0,
             const uint8_t* body = nullptr) {
  rdr::OutStreamV4& out = ipc.writeMsg(name);
  if (bodyLength > 0) out.writeBytes(body, bodyLength);
  out.endMsg(true);
}

}  // namespace

// Lives on the packetizer thread with the Impl it drives.
class AudioPacketizerThreaded::Worker : public AudioPacketizer::Callback,
                                        public io::MsgIpc::Reader {
 public:
  Worker(io::MsgIpc& channel, Shared& shared, plat::Kicker& kicker, aud::AudioSource& source,
         const char* peerAddress)
      : channel_(channel),
        shared_(shared),
        kicker_(kicker),
        impl_(*this, source, shared.maxPayload.load(), peerAddress) {
    PLAT_ASSERT(calledFormatChanged);
    setIpc(&channel_);
    for (const char* name : kThreadMessages)
      channel_.addReader(name, this);
  }

  void formatChanged() override {
    {
      plat::MutexLocker lock(shared_.mutex);
      shared_.captureFormat = impl_.getFormat();
    }
    calledFormatChanged = true;
    send("formatChanged");
  }

  int packetsReady(RtpPacketList& packets) override {
    const int count = int(packets.size());
    bool wake;
    {
      plat::MutexLocker lock(shared_.mutex);
      const size_t dropped = appendPackets(shared_.queue, packets, kMaxPendingPackets);
      if (dropped) {
        shared_.dropped += dropped;
        if (!shared_.overflowLogged) {
          shared_.overflowLogged = true;
          vlog.error("Packets are not being taken: dropping the oldest");
        }
      }
      wake = !shared_.queue.empty();
    }
    if (wake) kicker_.kick();
    return count;
  }

  void packetizerFailed(const char* message) override {
    {
      plat::MutexLocker lock(shared_.mutex);
      shared_.failure = message;
    }
    send("packetizerFailed");
  }

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    const std::string n = name;
    if (n == "pauseCapture") {
      impl_.pauseCapture(in.readU8() != 0);
    } else if (n == "updateDesc") {
      impl_.updateDesc(shared_.ssrc.load());
    } else if (n == "setMediaFormat") {
      MediaFormat copy;
      {
        plat::MutexLocker lock(shared_.mutex);
        copy = shared_.format;
      }
      impl_.setMediaFormat(copy);
    } else if (n == "setMaxPayload") {
      impl_.setMaxPayload(shared_.maxPayload.load());
    } else if (n == "setLossRate") {
      impl_.setLossRate(std::bit_cast<float>(shared_.lossRateBits.load()));
    }
    return true;
  }

  bool calledFormatChanged = false;

 private:
  void send(const char* name) {
    try {
      sendMsg(channel_, name);
    } catch (const plat::Exception& e) {
      // The owner has gone; the loop ends with the channel.
      vlog.debug("Cannot send %s: %s", name, e.what());
    }
  }

  io::MsgIpc& channel_;    // not owned; outlives this
  Shared& shared_;         // not owned; the packetizer's
  plat::Kicker& kicker_;   // not owned; the owner's, made on its thread
  AudioPacketizerImpl impl_;  // last: it reports the format while it is made
};

AudioPacketizerThreaded::AudioPacketizerThreaded(AudioPacketizer::Callback& callback,
                                                 aud::AudioSource& source, int maxPayload,
                                                 const char* peerAddress)
    : callback_(callback),
      source_(source),
      peerAddress_(peerAddress ? peerAddress : ""),
      mainFormat_(aud::AudioFormat::defaultFormat()) {
  shared_.maxPayload = maxPayload;
  kicker_ = std::make_unique<plat::Kicker>(static_cast<plat::Kickee*>(this));
  thread_ = std::make_unique<plat::Thread>("AudioPacketizerThread",
                                           static_cast<plat::ThreadRunner*>(this));
  // Paused: the initial format is read synchronously.
  ipc_ = std::make_unique<io::MsgIpc>(static_cast<io::MsgIpc::Callback*>(this),
                                      "AudioPacketizerWorker", true);
  setIpc(ipc_.get());
  ipc_->addReader("formatChanged", this);
  ipc_->addReader("packetizerFailed", this);
  int fds[2];
  os::makeSocketPair(fds);
  io::IoPtr mainEnd(new io::FdIo(fds[0]));
  threadEnd_.reset(new io::FdIo(fds[1]));
  mainEnd->setTimeout(kTimeoutMs);
  ipc_->ioAccept(std::move(mainEnd));
  thread_->start();
  readInitialFormat();
}

void AudioPacketizerThreaded::readInitialFormat() {
  try {
    ipc_->waitForMsg("formatChanged");
  } catch (const plat::Exception& e) {
    vlog.status("Error getting initial format: %s", e.what());
    callback_.formatChanged();
  }
  ipc_->setPaused(false);
}

AudioPacketizerThreaded::~AudioPacketizerThreaded() {
  destroying_ = true;
  packets_.clear();
  // Closing the channel ends the thread's loop.
  ipc_.reset();
  thread_.reset();
  kicker_.reset();
}

void AudioPacketizerThreaded::send(const char* name, int bodyLength, const uint8_t* body) {
  if (died_) return;
  try {
    sendMsg(*ipc_, name, bodyLength, body);
  } catch (const plat::Exception& e) {
    vlog.error("Error sending %s: %s", name, e.what());
  }
}

void AudioPacketizerThreaded::pauseCapture(bool paused) {
  const uint8_t body = paused ? 1 : 0;
  send("pauseCapture", 1, &body);
}

void AudioPacketizerThreaded::updateDesc(uint32_t ssrc) {
  shared_.ssrc = ssrc;
  send("updateDesc");
}

void AudioPacketizerThreaded::setMediaFormat(const MediaFormat& format) {
  {
    plat::MutexLocker lock(shared_.mutex);
    copyFormat(shared_.format, format);
  }
  send("setMediaFormat");
}

void AudioPacketizerThreaded::setMaxPayload(int bytes) {
  // Called for every batch: only a change is worth a message.
  if (shared_.maxPayload.exchange(bytes) == bytes) return;
  send("setMaxPayload");
}

void AudioPacketizerThreaded::setLossRate(float rate) {
  shared_.lossRateBits = std::bit_cast<uint32_t>(rate);
  send("setLossRate");
}

uint64_t AudioPacketizerThreaded::droppedPackets() {
  plat::MutexLocker lock(shared_.mutex);
  return shared_.dropped;
}

void AudioPacketizerThreaded::closed(io::MsgIpc*) {
  if (destroying_ || died_) return;
  died_ = true;
  vlog.error("Packetizer thread died");
  // No more packets come: the owner's audio has ended.
  callback_.packetizerFailed("Packetizer thread died");
}

bool AudioPacketizerThreaded::processMsg(const char* name, rdr::InStream&, io::MsgIpc*) {
  if (std::string(name) == "formatChanged") {
    {
      plat::MutexLocker lock(shared_.mutex);
      mainFormat_ = shared_.captureFormat;
    }
    callback_.formatChanged();
    return true;
  }
  std::string failure;
  {
    plat::MutexLocker lock(shared_.mutex);
    failure.swap(shared_.failure);
  }
  // What was made before the failure still goes out.
  kicked(kicker_.get());
  callback_.packetizerFailed(failure.c_str());
  return true;
}

void AudioPacketizerThreaded::kicked(plat::Kicker*) {
  {
    plat::MutexLocker lock(shared_.mutex);
    appendPackets(packets_, shared_.queue, kMaxPendingPackets);
    shared_.overflowLogged = false;
  }
  if (packets_.empty()) return;
  callback_.packetsReady(packets_);
  packets_.clear();
}

void AudioPacketizerThreaded::run(plat::Thread*) {
  try {
    io::FdSelectManager loop(false);
    io::MsgIpc channel(nullptr, "AudioPacketizerMain");
    io::IoPtr end = std::move(threadEnd_);
    end->setTimeout(kTimeoutMs);
    channel.ioAccept(std::move(end));
    Worker worker(channel, shared_, *kicker_, source_, peerAddress_.c_str());
    // Until the owner closes its end.
    while (channel.isAttached())
      loop.processEvents(-1);
  } catch (const plat::Exception& e) {
    vlog.error("Packetizer thread: %s", e.what());
  }
}

}  // namespace rtp
