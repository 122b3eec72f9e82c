#pragma once

#include <memory>
#include <vector>

#include "io/MsgIpc.h"
#include "plat/DeleteGuard.h"
#include "rtp/VideoPacketiser.h"

namespace plat {
class Thread;
}

namespace rtp {

// Packetises on a thread of its own, "VideoPacketiserThread", started with
// the first frame; packets come back in batches while the frame is still
// being encoded. The thread and this object talk over the in-process
// channel "EncodeIpcMain" / "PacketiseIpcThread"; the packets themselves
// are taken from the thread's vector under its lock.
class ThreadedVideoPacketiser : public VideoPacketiser,
                                private io::MsgIpc::Callback,
                                private io::MsgIpc::Reader {
 public:
  // Packets that, not ending the frame, bring the pending ones to this many
  // tell the main thread at once.
  static constexpr size_t kBatch = 20;

  // cb: not owned; outlives this.
  explicit ThreadedVideoPacketiser(VideoPacketiser::Callback* cb);
  // Closes the channel, which ends the thread's loop once a frame in
  // progress is done, and joins the thread.
  ~ThreadedVideoPacketiser() override;

  VideoEncoder* setupEncoder(const MediaFormat& format, VideoEncoderFactory& factory) override;
  void alignRegion(rfb::Region& r, const rfb::Rect& rect) override;
  void packetise(const VideoFrameJob& job, uint32_t ssrc) override;
  void getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) override;

  class Runner;

 private:
  void startThread();
  void closed(io::MsgIpc* ipc) override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  VideoPacketiser::Callback* cb;  // not owned
  std::unique_ptr<Runner> runner;
  std::unique_ptr<plat::Thread> thread;
  io::MsgIpc ipc;
  bool started = false;          // the thread and its channel exist
  bool frameInProgress = false;  // packetise came, its end not yet reported
  std::vector<VideoPacket> batch;  // swapped with the runner's at each result
  plat::DeleteGuard deleteGuard;
};

}  // namespace rtp
