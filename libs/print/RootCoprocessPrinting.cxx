#include "print/RootCoprocessPrinting.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plat/Exception.h"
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
  if (i == text.size()) return false;
  unsigned long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + unsigned(text[i] - '0');
    if (v > 0xffffffffULL) return false;
  }
  if (text[0] == '-') {
    if (v > 0x80000000ULL) return false;
    value = -(long long)v;
  } else {
    value = (long long)v;
  }
  return true;
}

}  // namespace

RootCoprocessPrinting::RootCoprocessPrinting(io::MsgIpc* channel, long uid)
    : RootCoprocessPrinting(channel, uid, nullptr) {}

RootCoprocessPrinting::RootCoprocessPrinting(io::MsgIpc* channel, long uid, PrintQueues* queues)
    : queues_(queues), uid_(uid) {
  if (!queues_) {
    noService_ = std::make_unique<NoPrintService>();
    queues_ = noService_.get();
  }
  setIpc(channel);
  for (const char* name : kRequests)
    channel->addReader(name, this);
}

RootCoprocessPrinting::~RootCoprocessPrinting() = default;

bool RootCoprocessPrinting::ownedBy(const std::string& uri, long uid) {
  if (uri.compare(0, 5, "zel:/") != 0) return false;
  const size_t headStart = uri.find('/') + 1;
  const size_t tailStart = uri.find('/', headStart);
  if (tailStart == std::string::npos) return false;
  const size_t at = uri.find('@', tailStart + 1);
  if (at == std::string::npos) return false;
  long long owner;
  return parseOwner(uri.substr(tailStart + 1, at - tailStart - 1), owner) && owner == uid;
}

bool RootCoprocessPrinting::processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) {
  const int fieldCount = strcmp(name, "printerAdd") == 0          ? 6
                         : strcmp(name, "printerRem") == 0        ? 1
                         : strcmp(name, "printerSetAllowed") == 0 ? 2
                                                                  : 0;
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
      const std::string full = "zel:/" + f[5] + "/" + tail;
      if (queues_->deviceUri(f[0], uri)) {
        status = kStatusExists;
      } else if (!ownedBy("zel:/-/" + tail, uid_) || !ownedBy(full, uid_)) {
        // The URI stored is checked too: a head holding "/" would make it
        // name another owner than the tail does.
        status = kStatusForbidden;
      } else {
        ok = queues_->add(f[0], f[1], f[2], full, f[4]);
        status = queues_->lastStatus();
      }
    } else if (fieldCount == 1 || fieldCount == 2) {
      if (!queues_->deviceUri(f[0], uri) || !ownedBy(uri, uid_)) {
        status = kStatusForbidden;
      } else {
        ok = fieldCount == 1 ? queues_->remove(f[0]) : queues_->setAllowed(f[0], f[1]);
        status = queues_->lastStatus();
      }
    } else {
      queues_->tidy();
      ok = true;
      status = queues_->lastStatus();
    }
  } catch (const rdr::BlockException&) {
    throw;
  } catch (const rdr::EndOfStream&) {
    throw;
  } catch (const plat::Exception& e) {
    fprintf(stderr, "RootCoprocessPrinting: %s\n", e.message());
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
