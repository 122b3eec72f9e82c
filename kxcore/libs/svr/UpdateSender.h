#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plat/Point.h"
#include "plat/Timer.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/SimpleUpdateTracker.h"
#include "rfb/TransPixelBuffer.h"
#include "svr/SharedEncodes.h"

namespace plat {
class Exception;
}
namespace rfb {
class PixelBuffer;
class PixelFormat;
class RectRecorder;
class SMsgWriter;
struct UpdateInfo;
}  // namespace rfb
namespace rtp {
class VideoSourceCallback;
}

namespace svr {

struct SConnServer;
class UpdateSender;

// Runs the update pass of one server's senders: each joins it for its
// life and says when it has an update due; the scheduler decides when the
// pass runs and calls every sender in it.
class SenderScheduler {
 public:
  virtual void join(UpdateSender& sender) = 0;
  virtual void leave(UpdateSender& sender) = 0;
  // sender, and nothing else about the others, changed.
  virtual void updateWanted(UpdateSender& sender) = 0;

 protected:
  ~SenderScheduler() = default;
};

// The updates of one viewer: what it asked for, the desktop's changes not
// yet sent to it, and the framebuffer updates (or, for generation 6, the
// video frames) that answer its requests, encoded on the loop, on a worker
// or taken from another viewer's recording of the same rectangles.
// Owned by its connection. Event-loop thread only.
class UpdateSender : private plat::Timer::Callback {
 public:
  // What the sender needs of its connection.
  class Conn {
   public:
    // The writer towards the viewer, and what the viewer chose.
    virtual rfb::SMsgWriter& updateWriter() = 0;
    virtual const rfb::PixelFormat& viewerFormat() const = 0;
    virtual int viewerGeneration() const = 0;
    virtual int viewerEncoding() const = 0;
    virtual bool viewerCopies() const = 0;
    // The framebuffer rectangle of the viewer.
    virtual const rfb::Rect& viewerFramebuffer() const = 0;
    // Normal state and the output not backlogged.
    virtual bool mayWrite() = 0;
    // Authenticated and allowed to see the desktop.
    virtual bool viewing() const = 0;
    // The cursor goes into this viewer's pixels now (pointer state).
    virtual bool drawsCursor() const = 0;
    // Reading waits while a worker encodes: the encoding began or ended.
    virtual void encodingChanged() = 0;
    // An update could not be written; the connection closes.
    virtual void updateFailed(const plat::Exception& e) = 0;

   protected:
    ~Conn() = default;
  };

  UpdateSender(SConnServer& server, Conn& conn);
  ~UpdateSender() override;
  UpdateSender(const UpdateSender&) = delete;
  UpdateSender& operator=(const UpdateSender&) = delete;

  // The connection goes: no job, no timer, nothing more is written.
  void stop();
  // The connection closes: a worker's update is dropped.
  void cancelUpdateJob();

  // A FramebufferUpdateRequest; false for a withdrawal, which only takes
  // its area back. Throws ConnClose when nothing is left requested.
  bool request(const rfb::Rect& r, bool incremental, bool withdraw);
  // The area asked for afresh counts as changed, and one update goes out
  // for all the requests since the last.
  void answerRequests();
  bool wantsUpdate() const { return !requested.isEmpty(); }
  // An update would go out now: the connection may write, something is
  // requested and no worker encodes.
  bool updateDue();
  // Says the update is due to the scheduler, whose pass compares the
  // desktop's changes first. Writer errors propagate.
  void tryUpdate();
  // The same, errors closing the connection.
  void tryUpdateGuarded();

  // From the scheduler's pass.
  // The desktop's changes of one pass, taken when the connection views.
  void takeDesktopChanges(const rfb::UpdateInfo& ui);
  // Writes the update when one is due; errors close the connection.
  void writeDue();
  bool drawsCursor() const { return conn_.drawsCursor(); }
  int generation() const { return conn_.viewerGeneration(); }

  // A worker encodes this viewer's update.
  bool encoding() const { return updateJob != nullptr; }
  void addChanged(const rfb::Region& r) { tracker.addChanged(r); }
  // The viewer's framebuffer is the new r, its origin moved by shift;
  // resetTracker: all of r counts as changed.
  void framebufferChanged(const rfb::Rect& r, const plat::Point& shift, bool resetTracker);
  // The viewer knows the framebuffer as it is now.
  void framebufferSent() { sentRect = conn_.viewerFramebuffer(); }
  // The translator from the desktop's pixels into the viewer's format.
  rfb::TransPixelBuffer& translatorOf() { return translator; }

  // The cursor moved or changed shape: its old drawn place goes again;
  // drawIn: it is drawn in with the next update.
  void cursorMoved(bool drawIn);
  // Whether the viewer draws the cursor itself changed.
  void cursorNeedChanged(bool drawIn);

  // Generation 6: one frame for cb, the whole framebuffer asked for.
  bool videoWaiting() const { return videoSender != nullptr; }
  void videoWanted(rtp::VideoSourceCallback* cb);
  void videoStopped();
  void regionLost(const rfb::Region& r, bool tellServer, bool invalidate);

  // Whether _SConnDebugUpdates is set.
  static bool debugging();

 private:
  struct UpdateJob;

  bool handleTimeout(plat::Timer* timer) override;
  void writeUpdate();
  // The rendered cursor and the picture under its last place, before an
  // update is taken.
  void repairCursor();
  // Where the cursor goes into this update's pixels.
  void placeCursor();
  // An update of the pending size alone.
  void sendSizeAlone();
  void sendClassic(rfb::UpdateInfo& ui);
  // Whether this update of source is encoded on a worker thread: generation
  // 3, the desktop's own true-colour pixels for a true-colour viewer, and
  // for Raw only a large change that others may take (sharable).
  bool encodesElsewhere(const rfb::PixelBuffer* source, const rfb::UpdateInfo& ui,
                        bool sharable) const;
  // Whether this update is Raw of source's own pixels, and the
  // comparison's copy holds its change as compared.
  bool rawFromComparedCopy(const rfb::PixelBuffer* source, const rfb::UpdateInfo& ui) const;
  // Hands the update to a worker over a copy of its pixels; the
  // connection reads no input until the update is written.
  // shared: the key others of the pass may wait on, or null.
  void startUpdateJob(rfb::UpdateInfo& ui, const rfb::Rect& cursorRect,
                      const SharedEncodes::Key* shared);
  // The key under which this update's rectangles may be shared with other
  // connections; false when they may not (see Encoder::shareKey).
  bool shareKeyFor(const rfb::UpdateInfo& ui, const rfb::PixelBuffer* source,
                   const rfb::Rect& cursorRect, SharedEncodes::Key* key);
  // Encodes on the loop into a recording that others of the pass may send.
  void sendRecorded(rfb::UpdateInfo& ui, rfb::PixelBuffer* source, const rfb::Rect& cursorRect,
                    const SharedEncodes::Key& key);
  // Sends another connection's recording of the same update.
  void sendReplay(rfb::UpdateInfo& ui, const std::shared_ptr<const rfb::RectRecorder>& recording,
                  bool cursorDrawn);
  // On the loop: writes what the worker encoded, as sendClassic would have.
  void finishUpdateJob();
  void sendFrame(rfb::UpdateInfo& ui);

  SConnServer& server;  // not owned
  Conn& conn_;          // owns this
  bool stopped = false;
  rfb::SimpleUpdateTracker tracker;
  rfb::TransPixelBuffer translator;
  rfb::Region requested;
  rfb::Region refreshAsked;  // non-incremental requests not yet answered
  bool requestsAnswered = true;
  rfb::Region pendingChanged;  // the part of the last update left unsent
  rfb::Rect sentRect;
  // The viewer's picture is undefined after a size change (its tracker is
  // reset to the new size).
  bool sizeChangeClears = false;
  bool copiesValid = false;
  bool drawCursorNow = false;                       // the next update draws the cursor in
  bool cursorDirty = false;                         // the pixels under drawnCursorRect go again
  rfb::Rect drawnCursorRect;                        // where the cursor was drawn in; empty: nowhere
  rtp::VideoSourceCallback* videoSender = nullptr;  // not owned; waits for one frame
  rfb::Region lostRegion;
  plat::Timer lostRegionTimer;
  std::vector<uint8_t> overlayScratch;
  // The update a worker encodes, or null; the worker alone uses the two
  // translators and the cursor copy meanwhile.
  std::shared_ptr<UpdateJob> updateJob;
  rfb::TransPixelBuffer jobTranslator;
  rfb::TransPixelBuffer cursorTranslator;
  rfb::ManagedPixelBuffer cursorCopy;
};

}  // namespace svr
