#include "svr/UpdateSender.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "agent/SDesktop.h"
#include "io/LoopWorkers.h"
#include "io/TaskPool.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/CursorOverlayPixelBuffer.h"
#include "rfb/PixelBuffer.h"
#include "rfb/RectRecorder.h"
#include "rfb/SMsgWriter.h"
#include "rfb/UpdateInfo.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/encodingNames.h"
#include "rtp/VideoSource.h"
#include "svr/ConnRegistry.h"
#include "svr/CursorState.h"
#include "svr/EncodeInRuns.h"
#include "svr/SConnServer.h"
#include "svr/SharedDesktop.h"

namespace svr {

namespace {

// The connection's source, not one of its own: a log setting that names
// "SConn" (SConn:file:100) still shows the connection's update lines.
plat::LogSrc vlog("SConn");

plat::BoolParameter debugUpdates("_SConnDebugUpdates", "", false);
plat::BoolParameter earlyFburHack("_EarlyFburHack", "", false);
plat::IntParameter flushLostRegionTimeout("_FlushLostRegionTimeout", "", 33, true, nullptr, 0,
                                          INT_MAX);

// The least area of a run of rectangles that a helper thread encodes while
// the worker encodes another: below it waking the helper costs more than
// it saves.
constexpr int64_t kRunPixels = 65536;

// The least change whose Raw goes by reference: below it a copy costs
// less than handing each row over apart.
constexpr int64_t kRawByReferencePixels = 65536;

// Boxes a viewer's requested area may hold before it is covered more
// coarsely: scattered small requests would otherwise make every later
// request, and every update, cost as much as all of them together.
constexpr int kMaxRequestedRects = 1024;

// "%dx%d at %d,%d" of r.
std::string rectText(const rfb::Rect& r) {
  char text[64];
  snprintf(text, sizeof(text), "%dx%d at %d,%d", r.width(), r.height(), r.tl.x, r.tl.y);
  return text;
}

// Puts the translator's input back when the scope ends.
class UnderlyingRestorer {
 public:
  UnderlyingRestorer(rfb::TransPixelBuffer& t, rfb::PixelBuffer* previous)
      : t_(t), previous_(previous) {}
  ~UnderlyingRestorer() { t_.setUnderlying(previous_); }
  UnderlyingRestorer(const UnderlyingRestorer&) = delete;
  UnderlyingRestorer& operator=(const UnderlyingRestorer&) = delete;

 private:
  rfb::TransPixelBuffer& t_;
  rfb::PixelBuffer* previous_;  // not owned
};

// The part of a viewer's rectangle inside the framebuffer it was sent.
rfb::Region clampedRegion(const rfb::Rect& r, const rfb::Rect& framebuffer) {
  return rfb::Region(r.intersect(framebuffer));
}

// One update message: the update's copies, then the recorded rectangles.
void writeRecordedUpdate(rfb::SMsgWriter& w, const rfb::UpdateInfo& ui,
                         const std::shared_ptr<const rfb::RectRecorder>& recording,
                         bool cursorDrawn) {
  // The rectangles' pieces go to the socket's writer thread at once.
  rdr::Gather gather(*w.getOutStream());
  // The recording was compressed before a cursor shape pending now: the
  // shape goes after it, in the order of the connection's compressed stream.
  w.holdCursor(true);
  try {
    w.writeFramebufferUpdateStart(ui, cursorDrawn ? 1 : 0);
    w.writeCopies(ui);
    w.replay(recording);
  } catch (...) {
    w.holdCursor(false);
    throw;
  }
  w.writeHeldCursor();
  w.writeFramebufferUpdateEnd();
}

}  // namespace

// One update encoded on a worker thread: the encoder and the pixels are
// the worker's alone until it ends; the loop then writes what it recorded.
struct UpdateSender::UpdateJob : io::LoopWorkers::Job {
  UpdateJob(UpdateSender& s, rfb::SMsgWriter& w, rfb::Encoder& e, const rfb::PixelFormat& viewerPF,
            std::shared_ptr<rfb::RectRecorder> recorder)
      : sender(s), writer(w), encoder(e), pf(viewerPF), recording(std::move(recorder)) {}

  void run() override {
    try {
      sent = ui.changed;
      // A large update is cut into runs encoded at once by the pool.
      io::TaskPool* pool = sender.server.encodePool;
      if (!pool || !encodeInRuns(encoder, writer.getRects(ui.changed), pf, sender.jobTranslator,
                                 *frame, *recording, *pool, kRunPixels))
        complete = encoder.writeRects(ui.changed, sender.jobTranslator, *frame, &sent);
      if (!cursorRect.isEmpty())
        encoder.writeRect(cursorRect, sender.cursorTranslator, sender.cursorCopy);
      // The pieces the socket takes, built here, not on the loop that
      // writes them (a viewer whose framebuffer moved meanwhile gets new).
      recording->wire(origin);
    } catch (...) {
      error = std::current_exception();
    }
  }
  void finish() override { sender.finishUpdateJob(); }

  UpdateSender& sender;
  rfb::SMsgWriter& writer;
  rfb::Encoder& encoder;
  const rfb::PixelFormat pf;                       // the viewer's, when the job began
  std::shared_ptr<rfb::RectRecorder> recording;    // others of the pass may send it too
  std::optional<SharedEncodes::Key> shared;        // set: others may wait on it
  std::shared_ptr<rfb::ManagedPixelBuffer> frame;  // read only
  rfb::UpdateInfo ui;
  rfb::Rect cursorRect;  // empty: no drawn cursor
  plat::Point origin;    // the viewer's framebuffer's, when the job began
  bool desktopSizeAtStart = false;
  bool complete = true;
  rfb::Region sent;
  std::exception_ptr error;
};

bool UpdateSender::debugging() {
  return debugUpdates.getValue();
}

UpdateSender::UpdateSender(SConnServer& server_, Conn& conn)
    : server(server_), conn_(conn), lostRegionTimer(this) {
  server.scheduler.join(*this);
}

UpdateSender::~UpdateSender() {
  stop();
  server.scheduler.leave(*this);
}

void UpdateSender::stop() {
  stopped = true;
  cancelUpdateJob();
  lostRegionTimer.stop();
}

// Requests

bool UpdateSender::request(const rfb::Rect& r, bool incremental, bool withdraw) {
  rfb::Region reg = clampedRegion(r, sentRect);
  if (withdraw) {
    requested.assignSubtract(reg);
    return false;
  }
  if (debugUpdates.getValue()) vlog.writef(100, "framebufferUpdateRequest inc %d", incremental);
  reg.assignIntersect(rfb::Region(sentRect));
  requested.assignUnion(reg);
  requested.limitRects(kMaxRequestedRects);
  if (requested.isEmpty())
    throw rfb::ConnClose("Bad FramebufferUpdateRequest rect", "BadFburRect", 7);
  if (!incremental) {
    copiesValid = false;
    // The first counts at once: a message later in the pass may send an
    // update before its end (a new cursor).
    if (refreshAsked.isEmpty()) tracker.addChanged(reg);
    refreshAsked.assignUnion(reg);
    refreshAsked.limitRects(kMaxRequestedRects);
  }
  // The requests of one read pass are answered together, by one update at
  // most, once the pass is over.
  requestsAnswered = false;
  return true;
}

void UpdateSender::answerRequests() {
  if (!refreshAsked.isEmpty()) {
    rfb::Region refresh;
    refresh.take(refreshAsked);
    refresh.assignIntersect(rfb::Region(conn_.viewerFramebuffer()));
    tracker.addChanged(refresh);
    server.desktop.addChanged(refresh);
  }
  if (!requestsAnswered) {
    requestsAnswered = true;
    tryUpdate();
  }
}

bool UpdateSender::updateDue() {
  // A viewer behind with its output gets nothing more until it drains.
  return !requested.isEmpty() && !updateJob && conn_.mayWrite() &&
         (!server.desktop.desktop() || server.desktop.desktop()->frameReady());
}

void UpdateSender::tryUpdate() {
  if (!updateDue()) return;
  if (debugUpdates.getValue()) vlog.write(100, "tryUpdate");
  // An event of this viewer alone (a request, drained output, a new cursor)
  // still sees the desktop's latest changes: the scheduler's pass compares
  // them once, and this sender writes in it.
  server.scheduler.updateWanted(*this);
}

void UpdateSender::tryUpdateGuarded() {
  try {
    tryUpdate();
  } catch (plat::Exception& e) {
    conn_.updateFailed(e);
  }
}

void UpdateSender::takeDesktopChanges(const rfb::UpdateInfo& ui) {
  if (!conn_.viewing()) return;
  if (!ui.copied.isEmpty()) tracker.addCopied(ui);
  if (!ui.changed.isEmpty()) tracker.addChanged(ui.changed);
}

void UpdateSender::writeDue() {
  try {
    if (!updateDue()) return;
    if (debugUpdates.getValue()) vlog.write(100, "tryUpdate");
    writeUpdate();
  } catch (plat::Exception& e) {
    conn_.updateFailed(e);
  }
}

// The framebuffer and the cursor

void UpdateSender::framebufferChanged(const rfb::Rect& r, const plat::Point& shift,
                                      bool resetTracker) {
  const rfb::Region all(r);
  sizeChangeClears = resetTracker;
  if (resetTracker) tracker.resetTo(r);
  tracker.clipTo(all);
  pendingChanged.assignIntersect(all);
  lostRegion.assignIntersect(all);
  sentRect = sentRect.translate(shift).intersect(r);
  drawnCursorRect = drawnCursorRect.translate(shift).intersect(r);
  if (!requested.isEmpty()) {
    requested.translate(shift.x, shift.y);
    requested.assignIntersect(rfb::Region(sentRect));
  }
}

void UpdateSender::cursorMoved(bool drawIn) {
  cursorDirty = true;
  if (drawIn) drawCursorNow = true;
}

void UpdateSender::cursorNeedChanged(bool drawIn) {
  cursorDirty = true;
  drawCursorNow = drawIn;
}

// Video

void UpdateSender::videoWanted(rtp::VideoSourceCallback* cb) {
  requested = rfb::Region(conn_.viewerFramebuffer());
  videoSender = cb;
}

void UpdateSender::videoStopped() {
  videoSender = nullptr;
  requested.clear();
}

void UpdateSender::regionLost(const rfb::Region& r, bool tellServer, bool invalidate) {
  const rfb::Region lost = r.intersect(rfb::Region(conn_.viewerFramebuffer()));
  lostRegion.assignUnion(lost);
  if (tellServer) server.desktop.addChanged(lost);
  if (invalidate) copiesValid = false;
  if (!lostRegionTimer.isRunning()) lostRegionTimer.start(flushLostRegionTimeout.getValue());
}

bool UpdateSender::handleTimeout(plat::Timer* timer) {
  if (stopped || timer != &lostRegionTimer) return false;
  tracker.addChanged(lostRegion);
  lostRegion.clear();
  if (videoSender) tryUpdateGuarded();
  return false;
}

// Writing

void UpdateSender::writeUpdate() {
  rfb::SMsgWriter* w = &conn_.updateWriter();
  // The size goes last in its update, and a viewer whose picture it clears
  // would lose pixels sent along with it: it goes alone, and the next update
  // brings the new picture, all of which counts as changed.
  if (sizeChangeClears && w->pendingDesktopSize) {
    sendSizeAlone();
    return;
  }
  repairCursor();
  if (pendingChanged.isEmpty() && !w->needsPseudoRects() && !drawCursorNow && tracker.isEmpty())
    return;
  if (!lostRegion.isEmpty() || lostRegionTimer.isRunning()) {
    tracker.addChanged(lostRegion);
    lostRegion.clear();
    lostRegionTimer.stop();
  }
  placeCursor();
  rfb::UpdateInfo ui;
  pendingChanged.assignIntersect(requested);
  if (!pendingChanged.isEmpty()) {
    ui.changed.take(pendingChanged);
  } else {
    ui = tracker.getUpdateInfo(requested);
    if (!conn_.viewerCopies() || !copiesValid) {
      ui.changed.assignUnion(ui.copied);
      ui.copied.clear();
      ui.copyDelta = plat::Point();
    }
    copiesValid = true;
    ui.changed.assignIntersect(requested);
  }
  if (ui.changed.isEmpty() && ui.copied.isEmpty() && !w->needsPseudoRects() && !drawCursorNow)
    return;
  if (earlyFburHack.getValue()) server.desktop.desktop()->framebufferUpdateRequest();
  if (debugUpdates.getValue()) {
    rfb::Rect bounds = ui.changed.unite(ui.copied).extents();
    vlog.writef(100, "writing update %s", rectText(bounds).c_str());
  }
  if (conn_.viewerGeneration() >= 6)
    sendFrame(ui);
  else
    sendClassic(ui);
}

void UpdateSender::repairCursor() {
  if (!tracker.copied().isEmpty() && !drawnCursorRect.isEmpty()) {
    // A copy whose source held the drawn cursor carried its pixels along:
    // the destination goes again. The drawn place itself stays known, so
    // that a later repair still finds it.
    const rfb::Rect moved =
        drawnCursorRect.translate(tracker.copyDelta()).intersect(conn_.viewerFramebuffer());
    if (!tracker.copied().intersect(rfb::Region(moved)).isEmpty())
      tracker.addChanged(rfb::Region(moved));
  }
  if (cursorDirty) {
    tracker.addChanged(rfb::Region(drawnCursorRect));
    drawnCursorRect = rfb::Rect();
    cursorDirty = false;
  }
}

void UpdateSender::placeCursor() {
  if (!conn_.drawsCursor()) {
    drawCursorNow = false;
    return;
  }
  drawnCursorRect = server.cursor.rect().intersect(requested.extents());
  if (drawnCursorRect.isEmpty()) {
    // Off the screen or outside what was asked for: nothing to draw.
    drawCursorNow = false;
    return;
  }
  const rfb::Region drawn(drawnCursorRect);
  // Pixels sent from the desktop over the cursor's place hide it.
  if (!tracker.changed().intersect(drawn).isEmpty() ||
      !tracker.copied().intersect(drawn).isEmpty() || !pendingChanged.intersect(drawn).isEmpty())
    drawCursorNow = true;
}

void UpdateSender::sendClassic(rfb::UpdateInfo& ui) {
  rfb::SMsgWriter* w = &conn_.updateWriter();
  rfb::PixelBuffer* source = server.desktop.updateSource(conn_.viewing());
  if (!source) return;
  rfb::PixelBuffer* cursorPb = server.cursor.buffer();
  const rfb::Rect cursorRect = drawnCursorRect.intersect(cursorPb->getRect());
  if (cursorRect.isEmpty()) drawCursorNow = false;
  const rfb::Rect drawnRect = drawCursorNow ? cursorRect : rfb::Rect();
  SharedEncodes::Key key;
  const bool sharable = shareKeyFor(ui, source, drawnRect, &key);
  // A lone viewer's Raw of a large change the comparison's copy holds:
  // that copy's rows go to the socket's writer by reference, not copied
  // here. Shared, one recording from that copy on a worker costs less in
  // all than each viewer's socket reading the rows apart.
  std::shared_ptr<rfb::ManagedPixelBuffer> frame;
  if (!sharable && rawFromComparedCopy(source, ui)) frame = server.desktop.frozen(ui.changed);
  if (sharable) {
    if (std::shared_ptr<const rfb::RectRecorder> recording = server.shared->find(key)) {
      sendReplay(ui, recording, !drawnRect.isEmpty());
      return;
    }
  }
  const bool elsewhere = encodesElsewhere(source, ui, sharable);
  if (sharable && ui.copied.isEmpty() && server.shared->beingEncoded(key)) {
    // Another connection encodes these very rectangles: this one sends
    // its recording in the pass after it ends, also when it would itself
    // encode them on the loop by now (Raw, once the pass that compared
    // them is over). Should this one encode them itself after all, it
    // reads pixels newer than copies arriving meanwhile: those copies go
    // as changes.
    pendingChanged = ui.changed;
    copiesValid = false;
    server.shared->waiting();
    return;
  }
  if (elsewhere) {
    startUpdateJob(ui, drawnRect, sharable ? &key : nullptr);
    return;
  }
  if (sharable) {
    sendRecorded(ui, source, drawnRect, key);
    return;
  }
  rdr::Gather gather(*w->getOutStream());
  rfb::PixelBuffer* const live = source;
  if (frame) source = frame.get();
  // The copy may go once written: the translator keeps the desktop's.
  plat::ScopeExit relive([&] {
    if (frame) translator.setUnderlying(live);
  });
  translator.setUnderlying(source);
  w->writeFramebufferUpdateStart(ui, drawCursorNow ? 1 : 0);
  rfb::Region sent;
  bool complete = true;
  {
    rfb::Encoder* encoder = w->currentEncoder();
    encoder->shareFrom(frame);
    plat::ScopeExit unshare([encoder] { encoder->shareFrom(nullptr); });
    complete = w->writeRects(ui, translator, *source, &sent);
  }
  pendingChanged = ui.changed.subtract(sent);
  if (drawCursorNow) {
    if (debugUpdates.getValue())
      vlog.writef(100, "writing rendered cursor %s", rectText(drawnCursorRect).c_str());
    UnderlyingRestorer restore(translator, source);
    translator.setUnderlying(cursorPb);
    w->writeRect(cursorRect, translator, *cursorPb);
    drawCursorNow = false;
  }
  w->writeFramebufferUpdateEnd();
  requested.clear();
  sentRect = conn_.viewerFramebuffer();
  if (!complete) copiesValid = false;
  if (debugUpdates.getValue()) vlog.writef(100, "wrote update, complete %d", complete);
}

void UpdateSender::sendSizeAlone() {
  rfb::SMsgWriter* w = &conn_.updateWriter();
  // Nothing of the old picture is left to repair, cursor included.
  drawnCursorRect = rfb::Rect();
  cursorDirty = false;
  drawCursorNow = false;
  w->writeFramebufferUpdateStart(rfb::UpdateInfo(), 0);
  w->writeFramebufferUpdateEnd();
  requested.clear();
  sentRect = conn_.viewerFramebuffer();
  if (debugUpdates.getValue()) vlog.write(100, "wrote the new size alone");
}

bool UpdateSender::shareKeyFor(const rfb::UpdateInfo& ui, const rfb::PixelBuffer* source,
                               const rfb::Rect& cursorRect, SharedEncodes::Key* key) {
  // Alone, nobody would take the recording.
  if (!server.shared || server.registry.size() < 2 || !conn_.viewerFormat().trueColour ||
      ui.changed.isEmpty())
    return false;
  rfb::Encoder* encoder = conn_.updateWriter().currentEncoder();
  key->encoder = encoder->shareKey();
  if (key->encoder.empty()) return false;
  key->encoding = encoder->getEncoding();
  key->major = conn_.viewerGeneration();
  key->pf = conn_.viewerFormat();
  key->source = source;
  key->changed = ui.changed;
  key->cursor = cursorRect;
  key->cursorAge = cursorRect.isEmpty() ? 0 : server.shared->cursorAge();
  return true;
}

void UpdateSender::sendRecorded(rfb::UpdateInfo& ui, rfb::PixelBuffer* source,
                                const rfb::Rect& cursorRect, const SharedEncodes::Key& key) {
  rfb::SMsgWriter* w = &conn_.updateWriter();
  std::shared_ptr<rfb::RectRecorder> recording =
      server.shared->recorder(w->idealImageBufSize(), w->rectHeaderBytes(), conn_.viewerGeneration());
  rfb::Region sent = ui.changed;
  bool complete = true;
  translator.setUnderlying(source);
  w->setRecorder(recording.get());
  try {
    complete = w->currentEncoder()->writeRects(ui.changed, translator, *source, &sent);
    if (!cursorRect.isEmpty()) {
      UnderlyingRestorer restore(translator, source);
      rfb::PixelBuffer* cursorPb = server.cursor.buffer();
      translator.setUnderlying(cursorPb);
      w->writeRect(cursorRect, translator, *cursorPb);
    }
  } catch (...) {
    w->setRecorder(nullptr);
    throw;
  }
  w->setRecorder(nullptr);
  if (complete && sent.equals(ui.changed)) server.shared->recorded(key, recording);
  writeRecordedUpdate(*w, ui, recording, !cursorRect.isEmpty());
  pendingChanged = ui.changed.subtract(sent);
  drawCursorNow = false;
  requested.clear();
  sentRect = conn_.viewerFramebuffer();
  if (!complete) copiesValid = false;
  if (debugUpdates.getValue()) vlog.writef(100, "wrote update, complete %d", complete);
}

void UpdateSender::sendReplay(rfb::UpdateInfo& ui,
                              const std::shared_ptr<const rfb::RectRecorder>& recording,
                              bool cursorDrawn) {
  rfb::SMsgWriter* w = &conn_.updateWriter();
  writeRecordedUpdate(*w, ui, recording, cursorDrawn);
  w->currentEncoder()->replayed();
  server.shared->replayed();
  pendingChanged.clear();
  drawCursorNow = false;
  requested.clear();
  sentRect = conn_.viewerFramebuffer();
  if (debugUpdates.getValue()) vlog.write(100, "wrote update from a shared recording");
}

bool UpdateSender::rawFromComparedCopy(const rfb::PixelBuffer* source,
                                       const rfb::UpdateInfo& ui) const {
  if (conn_.viewerEncoding() != rfb::kEncodingRaw) return false;
  int64_t area = 0;
  for (const rfb::RgnRect& box : ui.changed) {
    area += rfb::Rect(box).area();
    if (area >= kRawByReferencePixels) break;
  }
  return area >= kRawByReferencePixels &&
         conn_.updateWriter().currentEncoder()->getEncoding() == rfb::kEncodingRaw &&
         source == server.desktop.pixelBuffer() && conn_.viewerFormat() == source->getPF() &&
         server.desktop.comparedCopyHolds(ui.changed);
}

bool UpdateSender::encodesElsewhere(const rfb::PixelBuffer* source, const rfb::UpdateInfo& ui,
                                    bool sharable) const {
  if (!server.workers || conn_.viewerGeneration() != 3 || source != server.desktop.pixelBuffer() ||
      !source->getPF().trueColour || !conn_.viewerFormat().trueColour)
    return false;
  if (conn_.viewerEncoding() != rfb::kEncodingRaw) return true;
  // Raw is a copy. Alone, the loop writes it straight to the socket. A
  // large change others may take too is recorded on a worker from the
  // comparison's own copy, which costs the loop no copy at all, where the
  // loop would copy the whole change into the recording itself.
  return sharable && server.desktop.comparedCopyHolds(ui.changed);
}

void UpdateSender::startUpdateJob(rfb::UpdateInfo& ui, const rfb::Rect& cursorRect,
                                  const SharedEncodes::Key* shared) {
  rfb::SMsgWriter* w = &conn_.updateWriter();
  // The recorder of an earlier update, when free, with its memory: a large
  // update's recording is megabytes, whose pages would be new each time.
  std::shared_ptr<rfb::RectRecorder> recorder =
      server.shared ? server.shared->recorder(w->idealImageBufSize(), w->rectHeaderBytes(), 3)
                    : std::make_shared<rfb::RectRecorder>(w->idealImageBufSize(),
                                                          w->rectHeaderBytes(), 3);
  auto job = std::make_shared<UpdateJob>(*this, *w, *w->currentEncoder(), conn_.viewerFormat(),
                                         std::move(recorder));
  job->frame = server.desktop.frozen(ui.changed);
  // The last job's copy may be gone: a new format must not read it.
  jobTranslator.setUnderlying(nullptr);
  jobTranslator.setPF(conn_.viewerFormat());
  jobTranslator.setUnderlying(job->frame.get());
  if (!cursorRect.isEmpty()) {
    if (debugUpdates.getValue())
      vlog.writef(100, "writing rendered cursor %s", rectText(cursorRect).c_str());
    rfb::PixelBuffer* cursorPb = server.cursor.buffer();
    const int need = int(cursorRect.area()) * (cursorPb->getPF().bpp / 8);
    cursorCopy.setPF(cursorPb->getPF());
    cursorCopy.setBuffer(new uint8_t[size_t(need)], need, cursorRect);
    cursorPb->getImage(cursorCopy.getData(), cursorRect, 0);
    cursorTranslator.setPF(conn_.viewerFormat());
    cursorTranslator.setUnderlying(&cursorCopy);
    job->cursorRect = cursorRect;
    drawCursorNow = false;
  }
  job->ui = ui;
  if (shared) {
    job->shared = *shared;
    server.shared->encodingElsewhere(*shared);
  }
  job->desktopSizeAtStart = w->pendingDesktopSize;
  job->origin = conn_.viewerFramebuffer().tl;
  // Answered from here: the next request waits for this update's end.
  requested.clear();
  sentRect = conn_.viewerFramebuffer();
  w->setRecorder(job->recording.get());
  updateJob = job;
  conn_.encodingChanged();
  server.workers->submit(std::move(job));
}

void UpdateSender::finishUpdateJob() {
  std::shared_ptr<UpdateJob> job = std::move(updateJob);
  if (!job) return;
  // The encode is over: its copy of the pixels may go.
  job->frame.reset();
  server.desktop.frozenDone();
  rfb::SMsgWriter& w = job->writer;
  w.setRecorder(nullptr);
  if (job->shared) {
    const bool whole = !job->error && job->complete && job->sent.equals(job->ui.changed);
    server.shared->encodedElsewhere(*job->shared, whole ? job->recording : nullptr);
  }
  try {
    if (job->error) std::rethrow_exception(job->error);
    // A new size that came meanwhile goes with the next update: these
    // rectangles belong to the old one.
    const bool sizeArrived = w.pendingDesktopSize && !job->desktopSizeAtStart;
    w.pendingDesktopSize = job->desktopSizeAtStart;
    writeRecordedUpdate(w, job->ui, job->recording, !job->cursorRect.isEmpty());
    if (sizeArrived) w.pendingDesktopSize = true;
    // What went unsent, inside the buffer as it is now.
    // Mostly all of it went: no region arithmetic then.
    if (job->sent.equals(job->ui.changed))
      pendingChanged.clear();
    else
      pendingChanged =
          job->ui.changed.subtract(job->sent).intersect(rfb::Region(conn_.viewerFramebuffer()));
    if (!job->complete) copiesValid = false;
    if (debugUpdates.getValue()) vlog.writef(100, "wrote update, complete %d", job->complete);
  } catch (plat::Exception& e) {
    conn_.updateFailed(e);
    return;
  }
  // Requests that came meanwhile are read now and ask for the next pass.
  conn_.encodingChanged();
}

void UpdateSender::cancelUpdateJob() {
  if (!updateJob) return;
  server.workers->cancel(updateJob);
  updateJob->writer.setRecorder(nullptr);
  if (updateJob->shared) server.shared->encodedElsewhere(*updateJob->shared, nullptr);
  updateJob.reset();
}

void UpdateSender::sendFrame(rfb::UpdateInfo& ui) {
  rfb::PixelBuffer* source = server.desktop.updateSource(conn_.viewing());
  if (!source) return;
  rfb::CursorOverlayPixelBuffer overlay(*source, server.cursor.cursor(), server.cursor.position(),
                                        overlayScratch);
  rfb::PixelBuffer* frameSource = source;
  if (drawCursorNow) {
    ui.changed.assignUnion(rfb::Region(drawnCursorRect));
    drawCursorNow = false;
    frameSource = &overlay;
  }
  UnderlyingRestorer restore(translator, source);
  translator.setUnderlying(frameSource);
  requested.clear();
  sentRect = conn_.viewerFramebuffer();
  rfb::UpdateInfo frame;
  frame.copied.take(ui.copied);
  frame.copyDelta = ui.copyDelta;
  frame.changed.take(ui.changed);
  pendingChanged.clear();
  rfb::SMsgWriter* w = &conn_.updateWriter();
  // The frame carries the new size itself.
  if (w->needsPseudoRects()) w->pendingDesktopSize = false;
  if (debugUpdates.getValue()) vlog.write(100, "wrote update, complete 1");
  rtp::VideoSourceCallback* cb = videoSender;
  if (!cb) return;
  // Cleared first: the sender may ask for the next frame from inside.
  videoSender = nullptr;
  cb->frameGrabbed(translator, *frameSource, frame);
}

}  // namespace svr
