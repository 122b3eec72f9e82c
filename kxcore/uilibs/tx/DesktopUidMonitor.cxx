#include "tx/DesktopUidMonitor.h"

// Xlibint for the raw X-Resource requests: the extension's own client
// library is not among the agent's dependencies.
#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>
#include <limits.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "kxutil/ProcessInfo.h"
#include "plat/LogSrc.h"
#include "tx/ErrorCatcher.h"

namespace tx {

namespace {

plat::LogSrc vlog("DesktopUidMonitor");

constexpr int kRecheckMs = 1000;
constexpr int kRechecks = 5;
// A client id record is 12 bytes and a pid 4: far above what the X
// server's client table can fill.
constexpr unsigned long kMaxReplyWords = 1 << 16;

// The X-Resource major opcode when the server speaks version 1.2 or later
// (client ids), else -1.
int xresOpcodeOf(Display* dpy) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(dpy, XRES_NAME, &opcode, &event, &error)) return -1;
  ErrorCatcher catcher(dpy, 100);
  xXResQueryVersionReply rep;
  LockDisplay(dpy);
  xXResQueryVersionReq* req;
  GetReq(XResQueryVersion, req);
  req->reqType = (CARD8)opcode;
  req->XResReqType = X_XResQueryVersion;
  req->client_major = XRES_MAJOR_VERSION;
  req->client_minor = XRES_MINOR_VERSION;
  const Status ok = _XReply(dpy, (xReply*)&rep, 0, xTrue);
  UnlockDisplay(dpy);
  SyncHandle();
  if (!ok || catcher.lastError()) return -1;
  if (rep.server_major < 1 || (rep.server_major == 1 && rep.server_minor < 2)) return -1;
  return opcode;
}

// 32-bit items of a window property of the type and format given; empty
// when it is absent or of another shape.
std::vector<unsigned long> cardinals(Display* dpy, Window w, Atom name, Atom type, long max) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(dpy, w, name, 0, max, False, type, &actualType, &format, &count, &after,
                         &data) != Success)
    return out;
  if (data && actualType == type && format == 32) {
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// Now on the clock of a process's start time: ticks since boot.
long long bootTicks() {
  struct timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return -1;
  static const long perSecond = sysconf(_SC_CLK_TCK);
  if (perSecond <= 0) return -1;
  return (long long)ts.tv_sec * perSecond + (long long)ts.tv_nsec * perSecond / 1000000000LL;
}

}  // namespace

DesktopUidMonitor::DesktopUidMonitor(TXDisplayManager& dm, Callback* callback)
    : dm_(dm), callback_(callback), timer_(this) {
  vlog.writef(30, "Starting desktop uid monitor");
  Display* dpy = dm_.display();
  xresOpcode_ = xresOpcodeOf(dpy);
  if (xresOpcode_ < 0)
    vlog.writef(0,
                "X-Resource 1.2 missing: the X server cannot name its clients' processes, "
                "so no desktop user is reported");
  const Atoms& a = dm_.atoms();
  session_[0] = a.netSupported;
  session_[1] = a.netSupportingWmCheck;
  session_[2] = a.mitPriorityColors;
  session_[3] = a.motifWmInfo;
  dm_.selectRootEvents(this, true, PropertyChangeMask);
  timer_.start(0);
}

DesktopUidMonitor::~DesktopUidMonitor() {
  dm_.selectRootEvents(this, false, 0);
}

bool DesktopUidMonitor::readClientPids() {
  clientPids_.clear();
  if (xresOpcode_ < 0) return false;
  Display* dpy = dm_.display();
  ErrorCatcher catcher(dpy, 100);
  xXResQueryClientIdsReply rep;
  std::vector<CARD32> words;
  LockDisplay(dpy);
  xXResQueryClientIdsReq* req;
  GetReq(XResQueryClientIds, req);
  req->reqType = (CARD8)xresOpcode_;
  req->XResReqType = X_XResQueryClientIds;
  // One id asked for, of client 0: every client's pid.
  req->length += 2;
  req->numSpecs = 1;
  long wanted[2] = {0, X_XResLocalClientPIDMask};
  Data32(dpy, wanted, sizeof(CARD32) * 2);
  Status ok = _XReply(dpy, (xReply*)&rep, 0, xFalse);
  if (ok) {
    if (rep.length > kMaxReplyWords) {
      _XEatDataWords(dpy, rep.length);
      ok = 0;
    } else {
      words.resize(rep.length);
      if (rep.length) _XRead(dpy, (char*)words.data(), (long)rep.length * 4);
    }
  }
  UnlockDisplay(dpy);
  SyncHandle();
  if (!ok || catcher.lastError()) return false;
  // Records: client base, mask, value length in bytes, the value.
  size_t at = 0;
  for (CARD32 n = 0; n < rep.numIds && at + 3 <= words.size(); n++) {
    const CARD32 base = words[at], mask = words[at + 1], bytes = words[at + 2];
    at += 3;
    if (bytes % 4 || bytes / 4 > words.size() - at) break;
    if (mask == X_XResLocalClientPIDMask && bytes == 4 && words[at] > 0 && words[at] <= INT_MAX)
      clientPids_[base] = (pid_t)words[at];
    at += bytes / 4;
  }
  // Read after the reply: a client is connected no later than this.
  const long long now = bootTicks();
  for (auto it = firstSeen_.begin(); it != firstSeen_.end();) {
    auto listed = clientPids_.find(it->first);
    if (listed == clientPids_.end() || listed->second != it->second.first)
      it = firstSeen_.erase(it);
    else
      ++it;
  }
  for (const auto& [base, pid] : clientPids_)
    firstSeen_.try_emplace(base, pid, now);
  return true;
}

int DesktopUidMonitor::findUid() {
  if (!readClientPids()) {
    xauthority_.reset();
    return -1;
  }
  const int fromWindows = uidFromWindows();
  const long claimed = claimedUid();
  if (claimed < 0 || !claimBelieved(claimed, fromWindows)) return fromWindows;
  // Believed only where the session agrees: its windows' user is then the
  // same, and so is the path found for them.
  return int(claimed);
}

long DesktopUidMonitor::claimedUid() {
  std::vector<unsigned long> value =
      cardinals(dm_.display(), dm_.root(), dm_.atoms().zelDesktopUid, XA_CARDINAL, 1);
  if (value.size() != 1) return -1;
  return long(value[0] & 0xffffffffUL);
}

bool DesktopUidMonitor::claimBelieved(long uid, int fromWindows) {
  // The property is anyone's to write: believed only for a user already at
  // the display, never root, and when it agrees with what the session shows
  // (its windows' user and the X server's owner, where known).
  const char* why = nullptr;
  bool hasClient = false;
  if (uid != 0 && uid <= INT_MAX) {
    std::map<pid_t, XID> clients;
    for (const auto& [base, pid] : clientPids_)
      clients.emplace(pid, base);
    for (const auto& [pid, owner] : confirmedUids(clients))
      hasClient = hasClient || owner == uid;
  }
  if (!hasClient) {
    why = "no local client of that user";
  } else if (fromWindows < 0 && authOwner_ <= 0) {
    why = "nothing in the session shows that user";
  } else if ((fromWindows >= 0 && fromWindows != uid) || (authOwner_ > 0 && authOwner_ != uid)) {
    why = "the session shows another user";
  }
  if (!why) return true;
  vlog.writef(100, "Ignoring ZEL_DESKTOP_UID %lu: %s", (unsigned long)uid, why);
  return false;
}

std::map<pid_t, long> DesktopUidMonitor::confirmedUids(const std::map<pid_t, XID>& clients) {
  std::map<pid_t, long> first, confirmed;
  for (const auto& [pid, base] : clients) {
    kxutil::ProcessInfo p = kxutil::readProcessStatus("/proc", pid);
    if (p.valid()) first[pid] = p.uid;
  }
  // The X server asked again after the reads: a client that left meanwhile
  // may have freed its pid for another user's process, which counts for
  // nobody.
  if (first.empty() || !readClientPids()) return confirmed;
  for (const auto& [pid, uid] : first) {
    const XID base = clients.at(pid);
    auto still = clientPids_.find(base);
    if (still == clientPids_.end() || still->second != pid) continue;
    kxutil::ProcessInfo p = kxutil::readProcessStatus("/proc", pid);
    if (!p.valid() || p.uid != uid) continue;
    // The connecting process started before its connection: one that
    // started later holds the pid of a process that has gone. Start times
    // are in clock ticks: one of the same tick is given the benefit.
    const long long started = kxutil::readProcessStartTicks("/proc", pid);
    auto seen = firstSeen_.find(base);
    if (started < 0 || seen == firstSeen_.end() || seen->second.second < 0 ||
        started > seen->second.second) {
      vlog.writef(100, "Client pid %d started after its X connection: not counted", int(pid));
      continue;
    }
    confirmed[pid] = uid;
  }
  return confirmed;
}

int DesktopUidMonitor::uidFromWindows() {
  xauthority_.reset();
  pids_.clear();
  enumerateWindows(dm_.display(), this, 0, true);

  struct Owner {
    int processes = 0;
    std::optional<std::string> xauthority;
    bool mismatch = false;
  };
  std::map<long, Owner> owners;
  int best = -1, bestCount = 0;
  for (const auto& [pid, uid] : confirmedUids(pids_)) {
    // Granting X access to another account must not make it the desktop
    // user: with the X server's owner known, only its windows count.
    if (uid == 0 || (authOwner_ > 0 && uid != authOwner_)) continue;
    Owner& o = owners[uid];
    o.processes++;
    if (o.processes > bestCount) {
      best = (int)uid;
      bestCount = o.processes;
    }
    kxutil::ProcessInfo p = kxutil::readProcessStatus("/proc", pid);
    if (!p.valid() || p.uid != uid) continue;
    kxutil::readProcessEnv("/proc", p);
    auto found = p.env.find("XAUTHORITY");
    if (found == p.env.end() || o.mismatch) continue;
    if (!o.xauthority) {
      o.xauthority = found->second;
    } else if (*o.xauthority != found->second) {
      vlog.writef(100, "xauthFile mismatch: %s != %s", o.xauthority->c_str(),
                  found->second.c_str());
      o.mismatch = true;
      o.xauthority.reset();
    }
  }
  if (best >= 0) xauthority_ = owners[best].xauthority;
  return best;
}

bool DesktopUidMonitor::windowFound(Window window) {
  Display* dpy = dm_.display();
  const Atoms& a = dm_.atoms();
  std::vector<unsigned long> type = cardinals(dpy, window, a.netWmWindowType, XA_ATOM, 1);
  if (!type.empty() && type[0] != a.netWmWindowTypeNormal && type[0] != a.netWmWindowTypeDock)
    return true;
  if (cardinals(dpy, window, a.netWmPid, XA_CARDINAL, 1).size() != 1) return true;
  // The window's creator, as the X server knows it: the pid in the
  // property is only what some client wrote there.
  const XID base = window & ~dpy->resource_mask;
  auto owner = clientPids_.find(base);
  if (owner != clientPids_.end()) pids_.emplace(owner->second, base);
  return true;
}

bool DesktopUidMonitor::handleTimeout(plat::Timer*) {
  const int uid = findUid();
  if (countdown_ != 0 && uid == lastUid_) {
    if (countdown_-- >= 2) timer_.start(kRecheckMs);
    return false;
  }
  countdown_ = 0;
  vlog.writef(30, "Desktop user is %d", uid);
  lastUid_ = uid;
  callback_->desktopUidChanged(uid);
  return false;
}

bool DesktopUidMonitor::handleEvent(XEvent* ev) {
  if (ev->xany.window != dm_.root()) return false;
  if (ev->type == PropertyNotify) {
    const Atom atom = ev->xproperty.atom;
    bool session = atom == dm_.atoms().zelDesktopUid || atom == XA_RESOURCE_MANAGER;
    for (Atom s : session_)
      session = session || atom == s;
    if (session)
      trigger();
    else if (lastUid_ == -1)
      trigger();
    return false;
  }
  if (lastUid_ == -1) trigger();
  return false;
}

void DesktopUidMonitor::setAuthOwner(int uid) {
  if (uid == authOwner_) return;
  authOwner_ = uid;
  trigger();
}

void DesktopUidMonitor::trigger() {
  countdown_ = kRechecks;
  if (!timer_.isRunning()) timer_.start(kRecheckMs);
}

}  // namespace tx
