#include "rfb/Connection.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "io/IoTransportDetails.h"
#include "io/PortDgram.h"
#include "io/PortDgramSwitch.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "plat/ThreadSafeParamGetter.h"
#include "plat/utf8.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/Extension.h"
#include "rfb/MsgWriter.h"
#include "rfb/SProto.h"
#include "rfb/protocolErrors.h"
#include "rfb/rfbMessages.h"

namespace rfb {

namespace {

plat::LogSrc vlog("RfbConnection");

const int kTextsRegistered = registerMessages();

plat::BoolParameter utf8WireAlways(
    "Utf8WireAlways",
    "Use UTF-8 encoding for strings on the wire even for protocol versions prior to 4.1", true);
plat::BoolParameter utf8CutTextAlways(
    "Utf8CutTextAlways",
    "Use UTF-8 encoding for clipboard text on the wire even for protocol versions prior to 4.1",
    false);
plat::ThreadSafeParamGetter<bool> utf8WireAlwaysGetter(utf8WireAlways);
plat::ThreadSafeParamGetter<bool> utf8CutTextAlwaysGetter(utf8CutTextAlways);

const io::IoFlags& emptyProperties() {
  static const io::IoFlags empty;
  return empty;
}

}  // namespace

Connection::Connection(ConnCallback* cb_) : cb(cb_), keepAliveTimer(this), responseTimer(this) {
  (void)kTextsRegistered;
}

Connection::~Connection() {
  keepAliveTimer.stop();
  responseTimer.stop();
  mediaDgram.reset();
}

void Connection::start(io::Io* io) {
  io_ = io;
  is_ = &io->getInStream();
  inStreamAttached();
  os_ = &io->getOutStream();
  outStreamAttached();
  io->setTimeout(streamTimeoutMs);
  if (io->transportDetails()) transportAvailable();
}

void Connection::setStreamTimeout(int ms) {
  streamTimeoutMs = ms;
  if (io_) io_->setTimeout(ms);
}

void Connection::recordClose(const ConnClose& reason) {
  if (&reason != &closeReason) closeReason = reason;
}

void Connection::close(const ConnClose& reason) {
  recordClose(reason);
  throw ConnClose(reason);
}

SProto* Connection::proto() {
  return nullptr;
}

MsgWriter* Connection::writer() {
  return nullptr;
}

MsgWriter* Connection::protoWriter() {
  return nullptr;
}

const io::IoFlags& Connection::ioProperties() {
  return io_ ? io_->getFlags() : emptyProperties();
}

void Connection::dropIoProperties(const char* prefix) {
  if (io_) io_->dropFlags(prefix);
}

void Connection::inStreamAttached() {}

void Connection::outStreamAttached() {}

void Connection::transportAvailable() {}

void Connection::extensionsReady() {}

Connection::Version Connection::highestVersion() {
  return {};
}

void Connection::setInStream(rdr::InStream* is) {
  is_ = is;
  inStreamAttached();
}

void Connection::setOutStream(rdr::OutStream* os) {
  os_ = os;
  outStreamAttached();
}

bool Connection::closeOnException(const plat::Exception& e) {
  if (inProcessMsg) return true;
  close(cb ? cb->toConnClose(e) : ConnCallback::defaultConnClose(e));
  return false;
}

// Keep-alive

int Connection::secondsToMs(int seconds) {
  if (seconds > INT_MAX / 1000) return INT_MAX;
  return seconds * 1000;
}

void Connection::setKeepAlive(int seconds) {
  keepAliveSecs = seconds;
  updateKeepAlive();
}

void Connection::setKeepAliveResponseTimeout(int seconds) {
  keepAliveResponseSecs = seconds;
}

void Connection::updateKeepAlive() {
  int secs = keepAliveSecs;
  // Cloud connections are dropped by the service when idle too long.
  if (ioProperties().count(plat::String("requiresKeepAlive")) && (secs == 0 || secs > 60))
    secs = 60;
  if (secs <= 0 || majorVersion == 0) {
    keepAliveTimer.stop();
  } else if (majorVersion < 4) {
    vlog.debug("Peer does not support sync, KeepAlive disabled");
    keepAliveTimer.stop();
  } else {
    vlog.debug("Peer supports sync, KeepAlive enabled");
    keepAliveTimer.start(secondsToMs(secs));
  }
}

void Connection::restartResponseTimer() {
  if (responseTimer.isRunning()) responseTimer.start(secondsToMs(keepAliveResponseSecs));
}

bool Connection::handleTimeout(plat::Timer* timer) {
  if (timer == &responseTimer) {
    try {
      close(ConnClose(loc::translate("rfb_connection_no_keep_alive_response"),
                      "NoKeepAliveResponse", ConnClose::kCodeSilent));
    } catch (plat::Exception&) {
      // The base close throws; the reason is recorded.
    }
    return false;
  }
  if (timer == &keepAliveTimer) {
    SProto* p = proto();
    MsgWriter* w = protoWriter();
    if (!p || !p->supportsSync() || !w) return true;
    try {
      vlog.debug("Sending keep-alive sync");
      w->writeSync(kKeepAliveSyncId, false);
      if (keepAliveResponseSecs != 0 && !responseTimer.isRunning())
        responseTimer.start(secondsToMs(keepAliveResponseSecs));
    } catch (plat::Exception& e) {
      try {
        closeOnException(e);
      } catch (plat::Exception&) {
        // As above.
      }
      return false;
    }
    return true;
  }
  return false;
}

void Connection::handleSync(uint32_t id, bool isReply) {
  if (cb) cb->sync(*this, id, isReply);
  if (!isReply) {
    if (MsgWriter* w = protoWriter()) w->writeSync(id, true);
    return;
  }
  if (id == kKeepAliveSyncId) responseTimer.stop();
  for (size_t i = 0; i < extensions.size(); i++)
    extensions[i].ext->sync(*this, id);
}

void Connection::peerClosed(const ConnClose& reason) {
  if (cb) {
    cb->peerClosing(*this, reason);
    close(cb->toConnClose(reason));
  } else {
    close(reason);
  }
}

void Connection::clientCutText(int length, const char* text) {
  if (cb) cb->clientCutText(*this, length, text);
}

void Connection::setPixelFormat(const PixelFormat& pf) {
  // Viewers may ask for 8, 16 or 32 bits per pixel only: the encoders have
  // no 24-bit pixel, and a rectangle without its body desynchronises.
  if (!pf.isValid() || pf.bpp == 24) {
    char text[128] = "";
    pf.print(text);
    plat::ProtocolError e(nullptr);
    e.appendf("bad pixel format: %s", text);
    throw e;
  }
  clientPF = pf;
}

void Connection::notifyWritable() {
  if (!writer()) return;
  for (size_t i = 0; i < extensions.size(); i++)
    extensions[i].ext->writable(*this);
}

// Texts on the wire

bool Connection::isOldPeer() const {
  return majorVersion < 4 || (majorVersion == 4 && minorVersion < 1);
}

const char* Connection::toWire(const char* text) {
  if (!text) text = "";
  if (isOldPeer() && !utf8WireAlwaysGetter.get()) {
    int n = 0;
    wireText.take(plat::utf8ToLatin1(text, -1, &n));
    return wireText.get();
  }
  return text;
}

void Connection::writeWireString32(rdr::OutStream& os, const char* text) {
  os.writeString32(toWire(text));
}

void Connection::writeWireString8(rdr::OutStream& os, const char* text) {
  const char* wire = toWire(text);
  int len = plat::strLen(wire);
  if (len > 255) {
    len = 255;
    // Latin-1 has no multi-byte characters; UTF-8 is never cut inside one.
    if (!isOldPeer() || utf8WireAlwaysGetter.get()) {
      while (len > 0 && (uint8_t(wire[len]) & 0xC0) == 0x80)
        len--;
    }
  }
  os.writeU8(uint8_t(len));
  os.writeBytes(wire, len);
}

std::pair<int, const char*> Connection::textToWire(int length, const char* text) {
  if (isOldPeer() && !utf8CutTextAlwaysGetter.get()) {
    int n = 0;
    wireText.take(plat::utf8ToLatin1(text ? text : "", length, &n));
    return {n, wireText.get()};
  }
  return {length, text};
}

const char* Connection::stringFromWire(const char* text) {
  if (!text) text = "";
  if (isOldPeer() && !utf8WireAlwaysGetter.get()) {
    int n = 0;
    wireText.take(plat::latin1ToUtf8(text, -1, &n));
    return wireText.get();
  }
  if (plat::isValidUtf8(text)) return text;
  wireText.take(plat::utf8Repair(text));
  return wireText.get();
}

std::pair<int, const char*> Connection::textFromWire(int length, const char* bytes) {
  // The text ends at the first NUL, if any.
  if (const void* nul = std::memchr(bytes, 0, size_t(length)))
    length = int(static_cast<const char*>(nul) - bytes);
  if (isOldPeer() && !utf8CutTextAlwaysGetter.get()) {
    int n = 0;
    wireText.take(plat::latin1ToUtf8(bytes, length, &n));
    return {n, wireText.get()};
  }
  if (plat::isValidUtf8(bytes, bytes + length)) return {length, bytes};
  wireText.take(plat::utf8Repair(bytes, bytes + length));
  return {wireText.length(), wireText.get()};
}

plat::String Connection::readString(rdr::InStream& is) {
  plat::String raw = is.readString8();
  return plat::String(stringFromWire(raw.get()));
}

plat::String Connection::readString32(rdr::InStream& is, unsigned maxLength) {
  plat::String raw = is.readString32(maxLength);
  return plat::String(stringFromWire(raw.get()));
}

// Version texts

bool Connection::parseVersion(rdr::InStream& is) {
  char buf[12];
  const void* p = is.readBytes(buf, 12);
  if (p != buf) std::memcpy(buf, p, 12);
  // Only "RFB xxx.yyy\n" with three decimal digits each: signs, blanks and
  // other terminators would give versions that never serialise back.
  if (std::memcmp(buf, "RFB ", 4) != 0 || buf[7] != '.' || buf[11] != '\n') return false;
  auto digits = [&buf](int at) {
    int v = 0;
    for (int i = at; i < at + 3; i++) {
      if (buf[i] < '0' || buf[i] > '9') return -1;
      v = v * 10 + (buf[i] - '0');
    }
    return v;
  };
  int major = digits(4);
  int minor = digits(8);
  if (major < 0 || minor < 0) return false;
  clientMajor = majorVersion = major;
  clientMinor = minorVersion = minor;
  return true;
}

void Connection::writeVersion(rdr::OutStream& os, bool flush) {
  char buf[32];
  snprintf(buf, sizeof(buf), "RFB %03d.%03d\n", majorVersion, minorVersion);
  buf[12] = 0;  // versions above 999 are cut
  sentMajor = majorVersion;
  sentMinor = minorVersion;
  os.writeBytes(buf, 12);
  if (flush) os.flush();
}

// Extensions

void Connection::enableExtension(Extension* ext, bool enable) {
  auto it = std::find_if(extensions.begin(), extensions.end(),
                         [ext](const ExtensionEntry& e) { return e.ext == ext; });
  if (enable) {
    if (it != extensions.end()) return;
    extensions.push_back({ext, false});
    announceExtension(ext, true);
    for (const std::string& name : peerExts)
      ext->peerExtensionEnabled(*this, name.c_str(), true);
  } else {
    if (it == extensions.end()) return;
    extensions.erase(it);
    announceExtension(ext, false);
  }
}

void Connection::disableExtensions() {
  while (!extensions.empty())
    enableExtension(extensions.back().ext, false);
}

void Connection::startExtensions() {
  extensionPhase_ = 1;
  if (extensions.empty()) {
    extensionPhase_ = 2;
    extensionsReady();
    return;
  }
  // An extension may become ready (and the phase move on) inside enableOn.
  std::vector<ExtensionEntry> listed = extensions;
  for (const ExtensionEntry& e : listed)
    if (extensionPhase_ == 1) e.ext->enableOn(*this, true);
}

void Connection::extensionReady(Extension* ext) {
  if (extensionPhase_ != 1) return;
  auto it = std::find_if(extensions.begin(), extensions.end(),
                         [ext](const ExtensionEntry& e) { return e.ext == ext; });
  if (it == extensions.end() || it->ready) return;
  it->ready = true;
  for (const ExtensionEntry& e : extensions)
    if (!e.ready) return;
  extensionPhase_ = 2;
  try {
    std::vector<ExtensionEntry> listed = extensions;
    for (const ExtensionEntry& e : listed)
      announceExtension(e.ext, true);
    extensionsReady();
  } catch (plat::Exception& e) {
    if (closeOnException(e)) throw;
  }
}

void Connection::announceExtension(Extension* ext, bool enabled) {
  switch (extensionPhase_) {
    case 0:
      return;
    case 1:
      ext->enableOn(*this, enabled);
      return;
    default:
      if (MsgWriter* w = writer()) {
        if (const char* name = ext->name()) {
          vlog.debug("Enabling extension '%s' %d", name, enabled);
          w->writeEnableExtension(name, enabled);
        }
      }
      ext->enabledChanged(*this, enabled);
  }
}

void Connection::peerExtensionEnabled(const char* name, bool enabled) {
  if (!name) name = "";
  vlog.debug("Peer extension '%s' enabled %d", name, enabled);
  if (enabled) {
    // Names no extension here knows are only kept for later: a few suffice,
    // and each costs memory the viewer chooses.
    if (!peerExts.count(name) && !findExtension(name)) {
      size_t unknown = 0;
      for (const std::string& n : peerExts)
        if (!findExtension(n.c_str())) unknown++;
      if (unknown >= kMaxUnknownPeerExtensions)
        throwProtocolError("too many unknown extensions enabled by the viewer (limit %d)",
                           int(kMaxUnknownPeerExtensions));
    }
    peerExts.insert(name);
  } else {
    peerExts.erase(name);
  }
  std::vector<ExtensionEntry> listed = extensions;
  for (const ExtensionEntry& e : listed)
    e.ext->peerExtensionEnabled(*this, name, enabled);
}

Extension* Connection::findExtension(const char* name) {
  for (const ExtensionEntry& e : extensions) {
    const char* n = e.ext->name();
    if (n == name || (n && name && std::strcmp(n, name) == 0)) return e.ext;
  }
  return nullptr;
}

bool Connection::extensionMessage(const char* name, rdr::InStream& is) {
  if (Extension* ext = findExtension(name)) return ext->readMessage(is, *this);
  vlog.debug("Ignoring extension message '%s'", name ? name : "");
  return true;
}

void Connection::notifyClientInit() {
  std::vector<ExtensionEntry> listed = extensions;
  for (const ExtensionEntry& e : listed)
    e.ext->clientInit(*this);
}

void Connection::collectSecurityTypes(std::vector<uint32_t>& types) {
  for (const ExtensionEntry& e : extensions)
    if (int t = e.ext->securityType()) types.push_back(uint32_t(t));
}

// Media channel

void Connection::openMediaDgram() {
  if (mediaDgram || !io_) return;
  io::IoTransportDetails* details = io_->transportDetails();
  if (!details) return;
  plat::SharedPtr<io::PortDgramSwitch> sw = details->dgramSwitch();
  // A transport without a datagram switch cannot carry media.
  if (!sw) return;
  mediaDgram.reset(new io::PortDgram(sw, kMediaPort, kMediaPort));
  transportAvailable();
}

// Connection transfer

void Connection::serialize(rdr::OutStream& os) {
  os.writeU8(supportsCopyRect);
  os.writeU8(supportsLocalCursor);
  os.writeU8(supportsDesktopResize);
  os.writeU8(uint8_t(majorVersion));
  os.writeU8(uint8_t(minorVersion));
  os.writeU8(uint8_t(clientMajor));
  os.writeU8(uint8_t(clientMinor));
  os.writeU8(uint8_t(sentMajor));
  os.writeU8(uint8_t(sentMinor));
  os.writeU32(uint32_t(viewRect.tl.x));
  os.writeU32(uint32_t(viewRect.tl.y));
  os.writeU32(uint32_t(viewRect.br.x));
  os.writeU32(uint32_t(viewRect.br.y));
  os.writeString8(desktopName.str());
  os.writeString8(peerUserAgent.str());
  // SetEncodings carries a 16-bit count.
  PLAT_ASSERT(peerEncs.size() < 65536);
  os.writeU16(uint16_t(peerEncs.size()));
  for (int32_t e : peerEncs)
    os.writeU16(uint16_t(e));
  // The viewer chooses how many extensions it enables.
  if (peerExts.size() >= 65536)
    throw plat::Exception("Too many peer extensions to transfer the connection");
  os.writeU16(uint16_t(peerExts.size()));
  for (const std::string& name : peerExts)
    os.writeString8(name.c_str());
  clientPF.write(os);
  os.writeU8(uint8_t(extensionPhase_));
}

void Connection::unserialize(rdr::InStream& is) {
  supportsCopyRect = is.readU8() != 0;
  supportsLocalCursor = is.readU8() != 0;
  supportsDesktopResize = is.readU8() != 0;
  majorVersion = is.readU8();
  minorVersion = is.readU8();
  clientMajor = is.readU8();
  clientMinor = is.readU8();
  sentMajor = is.readU8();
  sentMinor = is.readU8();
  viewRect.tl.x = int32_t(is.readU32());
  viewRect.tl.y = int32_t(is.readU32());
  viewRect.br.x = int32_t(is.readU32());
  viewRect.br.y = int32_t(is.readU32());
  desktopName = is.readString8();
  plat::String agent = is.readString8();
  peerUserAgent = agent.empty() ? plat::String() : agent;
  int n = is.readU16();
  peerEncs.clear();
  for (int i = 0; i < n; i++)
    peerEncs.push_back(int16_t(is.readU16()));
  int m = is.readU16();
  peerExts.clear();
  for (int i = 0; i < m; i++)
    peerExts.insert(is.readString8().str());
  clientPF.read(is);
  extensionPhase_ = is.readU8();
}

}  // namespace rfb
