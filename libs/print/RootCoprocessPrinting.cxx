/*
 * Carries out printer queue requests that arrive over an IPC channel, on behalf of one uid. The
 * constructor registers the object for four message names; processMsg() reads all fields of a
 * request, checks ownership and allowed users, calls the PrintQueues object and writes one reply.
 * Ownership is read from the device URI, so it is the stored URI, not the queue's name, that ties
 * a queue to an account. A PPD named by the request is read under the user's file rights and
 * passed on as a temporary copy.
 */
#include "print/RootCoprocessPrinting.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plat/Exception.h"
#include "plat/PrivateTempFile.h"
#include "print/AddRemPrinter.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"

namespace print {

namespace {

const char* const kRequests[] = {"printerAdd", "printerRem", "printerSetAllowed", "printerTidy"};

// A whole decimal number, signed when it starts with "-", else unsigned
// 32-bit; false for anything else.
bool parseOwner(const std::string& text, long long& value) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  // Refuses both "" and a lone "-".
  if (i == text.size()) return false;
  unsigned long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + unsigned(text[i] - '0');
    // Checking after each digit keeps v within 32 bits before the next multiplication, so a digit
    // string of any length cannot overflow it.
    if (v > 0xffffffffULL) return false;
  }
  if (text[0] == '-') {
    // The lowest value taken is -2147483648, whose magnitude is 0x80000000.
    if (v > 0x80000000ULL) return false;
    value = -(long long)v;
  } else {
    value = (long long)v;
  }
  return true;
}

// Opens path with the user's file rights (as root: the thread's fsuid and
// fsgid), without following a last link and without waiting on a FIFO.
int openAsUser(const std::string& path, long uid) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Without root the process already opens with its own rights, and for uid 0 there is nothing to
  // give up.
  if (geteuid() != 0 || uid == 0) return open(path.c_str(), flags);
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  // A uid without an account gets no group's rights: the kernel's overflow
  // group.
  gid_t gid = 65534;
  if (getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found) == 0 && found) gid = pw.pw_gid;
  const int oldGid = setfsgid(gid);
  const int oldUid = setfsuid(uid_t(uid));
  // setfsuid() reports no error, only the previous id. A second call with the invalid id -1
  // changes nothing and returns the id now in force, which shows whether the first call worked.
  if (setfsuid(uid_t(-1)) != int(uid)) {
    setfsuid(uid_t(oldUid));
    setfsgid(gid_t(oldGid));
    throw plat::Exception("cannot take the user's file rights");
  }
  const int fd = open(path.c_str(), flags);
  // The calls that restore the ids may overwrite errno, and readPpd() reports the errno of open().
  const int err = errno;
  setfsuid(uid_t(oldUid));
  setfsgid(gid_t(oldGid));
  errno = err;
  return fd;
}

// The PPD's bytes as the user may read them.
std::string readPpd(const std::string& path, long uid) {
  const int fd = openAsUser(path, uid);
  if (fd < 0) throw plat::SystemExceptionFmt("open(%s)", errno, path.c_str());
  struct stat st;
  std::string bytes;
  try {
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read below.
    if (fstat(fd, &st) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, path.c_str());
    if (!S_ISREG(st.st_mode))
      throw plat::Exception(plat::kFmt, "PPD %s is not a regular file", path.c_str());
    if (st.st_size > off_t(RootCoprocessPrinting::kMaxPpdBytes))
      throw plat::Exception(plat::kFmt, "PPD %s is too large", path.c_str());
    char buf[8192];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw plat::SystemExceptionFmt("read(%s)", errno, path.c_str());
      if (n == 0) break;
      bytes.append(buf, size_t(n));
      // The file may grow after the fstat.
      if (bytes.size() > RootCoprocessPrinting::kMaxPpdBytes)
        throw plat::Exception(plat::kFmt, "PPD %s is too large", path.c_str());
    }
  } catch (...) {
    // Each throw above passes through here, so the descriptor is closed on failure as well as on
    // success.
    close(fd);
    throw;
  }
  close(fd);
  return bytes;
}

}  // namespace

RootCoprocessPrinting::RootCoprocessPrinting(io::MsgIpc* channel, long uid)
    : RootCoprocessPrinting(channel, uid, nullptr) {}

RootCoprocessPrinting::RootCoprocessPrinting(io::MsgIpc* channel, long uid, PrintQueues* queues)
    : queues_(queues), uid_(uid) {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  // For a negative uid or one without an account userName_ stays empty, and onlyThisAccount() then
  // accepts nothing but an empty user list.
  if (uid >= 0 && getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_name)
    userName_ = found->pw_name;
  // own_ is filled only when the caller passes no queues; the methods go through queues_ in both
  // cases.
  if (!queues_) {
    own_ = std::make_unique<CupsPrintQueues>();
    queues_ = own_.get();
  }
  setIpc(channel);
  for (const char* name : kRequests)
    channel->addReader(name, this);
}

RootCoprocessPrinting::~RootCoprocessPrinting() = default;

bool RootCoprocessPrinting::ownedBy(const std::string& uri, long uid) {
  // For "zel:/h/1000@x" the head starts at 5, the slash before the tail is at 6 and the "@" at 11,
  // so the owner is the four characters "1000". The head ends at its first "/", and a URI lacking
  // either mark belongs to nobody.
  if (uri.compare(0, 5, "zel:/") != 0) return false;
  const size_t headStart = uri.find('/') + 1;
  const size_t tailStart = uri.find('/', headStart);
  if (tailStart == std::string::npos) return false;
  const size_t at = uri.find('@', tailStart + 1);
  if (at == std::string::npos) return false;
  long long owner;
  return parseOwner(uri.substr(tailStart + 1, at - tailStart - 1), owner) && owner == uid;
}

size_t RootCoprocessPrinting::ownedQueues() {
  size_t n = 0;
  // Counted afresh from the print service for each add, so queues removed by other means stop
  // counting at once.
  for (const std::string& uri : queues_->deviceUris())
    if (ownedBy(uri, uid_)) ++n;
  return n;
}

bool RootCoprocessPrinting::onlyThisAccount(const std::string& allowed) const {
  return allowed.empty() || (!userName_.empty() && allowed == userName_);
}

bool RootCoprocessPrinting::processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) {
  // The count also picks the branch below: 1 is a removal, 2 a change of allowed users and 0 a
  // tidy.
  const int fieldCount = strcmp(name, "printerAdd") == 0          ? 6
                         : strcmp(name, "printerRem") == 0        ? 1
                         : strcmp(name, "printerSetAllowed") == 0 ? 2
                                                                  : 0;
  // These values are the answer when an exception ends the request before a branch sets its own.
  bool ok = false;
  int status = kStatusInternal;
  try {
    // Read whole before anything runs: the reading may start again.
    std::string f[6];
    for (int i = 0; i < fieldCount; ++i)
      f[i] = in.readStdString8();
    std::string uri;
    if (strcmp(name, "printerAdd") == 0) {
      const std::string& tail = f[3];
      // With head "a/0@b" and tail "1000@x" this is "zel:/a/0@b/1000@x", which ownedBy() reads as
      // owner 0 although the tail alone says 1000.
      const std::string full = "zel:/" + f[5] + "/" + tail;
      // Tested first: an existing queue is reported as such whoever owns it, and is never
      // overwritten by an add.
      if (queues_->deviceUri(f[0], uri)) {
        status = kStatusExists;
      } else if (!ownedBy("zel:/-/" + tail, uid_) || !ownedBy(full, uid_)) {
        // The URI stored is checked too: a head holding "/" would make it
        // name another owner than the tail does.
        status = kStatusForbidden;
      } else if (!onlyThisAccount(f[4])) {
        fprintf(stderr, "RootCoprocessPrinting: refused a queue printable by others than uid %ld\n",
                uid_);
        status = kStatusForbidden;
      } else if (const size_t owned = ownedQueues(); owned >= kMaxQueuesPerAccount) {
        fprintf(stderr,
                "RootCoprocessPrinting: refused a queue: uid %ld has %zu queues, and an account "
                "may have at most %zu\n",
                uid_, owned, kMaxQueuesPerAccount);
        status = kStatusQueueLimit;
      } else if (f[2].empty()) {
        ok = queues_->add(f[0], f[1], f[2], full, f[4]);
        status = queues_->lastStatus();
      } else {
        // Never the file the unprivileged server names as root: a FIFO or
        // a device would stall the coprocess, another user's file would
        // reach the print service.
        const std::string ppdBytes = readPpd(f[2], uid_);
        // The copy has to last through add(), which is given its path; it is destroyed at the end
        // of this block.
        plat::PrivateTempFile ppd("zelppd", ppdBytes.data(), ppdBytes.size());
        ok = queues_->add(f[0], f[1], ppd.path(), full, f[4]);
        status = queues_->lastStatus();
      }
    } else if (fieldCount == 1 || fieldCount == 2) {
      // A queue that does not exist and one of another owner get the same answer. uri is examined
      // only after deviceUri() has returned true.
      if (!queues_->deviceUri(f[0], uri) || !ownedBy(uri, uid_) ||
          (fieldCount == 2 && !onlyThisAccount(f[1]))) {
        status = kStatusForbidden;
      } else {
        ok = fieldCount == 1 ? queues_->remove(f[0]) : queues_->setAllowed(f[0], f[1]);
        status = queues_->lastStatus();
      }
    } else {
      // The result of tidy() does not reach ok; the reply says 1 unless something throws, and the
      // status carries the outcome.
      queues_->tidy();
      ok = true;
      status = queues_->lastStatus();
    }
  } catch (const rdr::BlockException&) {
    // No reply is written for these two: the request has not been read completely, and the caller
    // has to see the exception.
    throw;
  } catch (const rdr::EndOfStream&) {
    throw;
  } catch (const plat::Exception& e) {
    fprintf(stderr, "RootCoprocessPrinting: %s\n", e.message());
    // The exception may come after ok was set, for instance from lastStatus().
    ok = false;
    status = kStatusInternal;
  }
  rdr::OutStreamV4& out = channel->writeMsg("printerResult");
  out.writeU8(ok ? 1 : 0);
  out.writeU16(uint16_t(status));
  out.endMsg(true);
  return true;
}

}  // namespace print
