#pragma once

// The bridge between the X server's thread and the server core's. The core
// runs on a thread of its own (coreLoop()): every desktop, the feature
// manager and whatever they register with the loop are made and destroyed
// there. X reports its screens' changes through the core loop's posts (in
// order, with a turn's reports posted before X lets its frame go), and
// publishes what the core reads of it each turn (clients waiting, queued
// input) as atomics; the core posts its requests of X (input, cursor
// position, resizes, give-up) to X's mailbox, which X's own loop runs. The
// core never waits for X; X waits for the core only to take a frame
// (FrameToken).
//
// X's own loop, for what is still made on its thread: an io::FdManager
// whose descriptors are the X server's notify descriptors and whose timers
// bound the X server's wait. Interests set before the bridge starts (before
// the X server made its poll) are applied when it starts.

#include <functional>
#include <unordered_map>
#include <vector>

#include "io/FdManager.h"

namespace io {
class LoopThread;
}

namespace xzel {

class XFdManager : public io::FdManager {
 public:
  XFdManager();
  ~XFdManager() override;

  // The bridge start: from now on interests go to the X server.
  void start();
  void stop();
  // A notify descriptor is ready.
  void fdReady(int fd, bool readable, bool writable);
  // Before the X server waits: the wait in ms, -1 for none.
  int timeout();

 protected:
  bool interestChanged(io::FdHandler* handler, bool read, bool write, bool except, bool accept,
                       bool event) override;

 private:
  struct Interest {
    io::FdHandler* handler;
    bool read, write;
  };
  void apply(int fd);
  // The interests on fd, growing the index to hold it.
  std::vector<Interest>& on(int fd);

  // Each handler's descriptor, and the interests indexed by descriptor: a
  // ready descriptor finds its handlers without a walk over every
  // connection.
  std::unordered_map<io::FdHandler*, int> fds_;
  std::vector<std::vector<Interest>> byFd_;
  bool started_ = false;
};

// The main thread's manager, made by start-up.
XFdManager& fdManager();

// The core's thread, from start-up (startCore) to shut-down (stopCore).
io::LoopThread& coreLoop();
void startCore();
void stopCore();

class XserverDesktop;
class XScreen;
struct Report;
// The core's thread: the desktop of a screen, or null.
XserverDesktop* desktop(int screen);
// X's thread: the X side of a screen, or null.
XScreen* xScreen(int screen);
// Told on the core's thread of every desktop the bridge creates (the test
// variants attach their servers there).
void setDesktopCreatedHook(void (*hook)(int screen, XserverDesktop* desktop));

// X's thread: a batch of reports begins (owed from its first report on),
// one is dropped unposted, a turn's batch goes to the screen's desktop.
void reportsBegun(int screen);
void reportsDropped(int screen);
void postReports(int screen, std::vector<Report>&& reports);
// The core's thread: batches posted and not yet applied; one applied.
int xReportsPending(int screen);
void reportsApplied(int screen);
// Any thread: batches begun and not yet applied, those X still gathers
// included. X writes a request's reply before its turn ends and posts the
// batch, so only this covers everything a client that had its reply did.
// The core never waits for it (X may be waiting for the frame).
int xReportsOwed(int screen);
// Whether a server serves the screen's desktop: X reports no drawing to a
// desktop without one (a server's start counts the whole buffer changed).
void setServed(int screen, bool served);
bool served(int screen);
// Any thread: fn runs on X's thread, in the order posted.
void postToX(std::function<void()> fn);
// As X published them at its last wait; the queued input counts the
// viewers' input posted that X has not applied yet too.
bool xClientsWaiting();
int xQueuedInput();
// Any thread: viewers' input for X (a key, a pointer event), counted until
// it ran.
void postInputToX(std::function<void()> fn);
// Input events X may hold from viewers (queued, or posted and not yet
// applied) before their input waits: X takes in its queue between its
// dispatch turns, and the queue has no limit of its own.
constexpr int kMaxQueuedInput = 256;
// The core's thread: whether X holds kMaxQueuedInput or more; if so, X
// tells every desktop (XserverDesktop::inputTaken) once it holds fewer.
bool xInputBacklogged();
// The display text as X has it, set when the bridge starts.
const char* displayName();
// The core's thread: resizes a screen on X's thread; done (may be null)
// runs on the core's thread with the X result code and the size after,
// once the desktop has the new layout.
void requestResize(int screen, int width, int height,
                   std::function<void(int result, int width, int height)> done);

}  // namespace xzel
