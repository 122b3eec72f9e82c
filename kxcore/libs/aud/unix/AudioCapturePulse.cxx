#include "aud/unix/AudioCapturePulse.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "aud/unix/PulseApi.h"
#include "aud/unix/PulseDiscovery.h"
#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/MBuf.h"
#include "plat/PrivateTempFile.h"
#include "plat/ThreadSafeParamGetter.h"

namespace aud {

namespace {

plat::LogSrc vlog("AudioCapturePulse");

plat::BoolParameter pulseCoalesce("_PulseCoalesce", "", true, true);
plat::ThreadSafeParamGetter<bool> pulseCoalesceGetter(pulseCoalesce);

const char* orNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : "<null>";
}

uint8_t positionOf(pa_channel_position_t p) {
  switch (p) {
    case PA_CHANNEL_POSITION_MONO:
      return kFrontCentre;
    case PA_CHANNEL_POSITION_FRONT_LEFT:
      return kFrontLeft;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
      return kFrontRight;
    case PA_CHANNEL_POSITION_FRONT_CENTER:
      return kFrontCentre;
    case PA_CHANNEL_POSITION_REAR_CENTER:
      return kRearCentre;
    case PA_CHANNEL_POSITION_REAR_LEFT:
      return kRearLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
      return kRearRight;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
      return kFrontLeftOfCentre;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
      return kFrontRightOfCentre;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
      return kSideLeft;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
      return kSideRight;
    default:
      // The low-frequency channel, auxiliary and top positions.
      return kNoPosition;
  }
}

// Bytes of a buffer length given in milliseconds; the server's default for a
// negative one.
uint32_t bufferBytes(int ms, int rate, int bytesPerFrame) {
  int64_t bytes = int64_t(ms) * rate * bytesPerFrame / 1000;
  return bytes < 0 ? UINT32_MAX : uint32_t(bytes);
}

// The socket a capture for another user connects to must be in a folder of
// the user's own: the process may be root, and would otherwise hand the
// user's cookie to any socket, or join another user's sound server.
void checkUserPath(const std::string& path, int uid) {
  const uid_t trusted[] = {0, uid_t(uid)};
  if (path.empty() || path[0] != '/')
    throw PulseException(plat::kFmt, "%s: not an absolute path", path.c_str());
  plat::fileCheckPath(path.c_str(), trusted);
}

// What the library sends of a cookie; a shorter file it would fill anew.
constexpr size_t kCookieBytes = 256;
// A file above this is no cookie, and is not read.
constexpr off_t kMaxCookieFileBytes = 65536;

// Opens path with the user's file rights (as root: the thread's fsuid and
// fsgid, which also drop root's power over files), without following a last
// link and without waiting on a FIFO.
int openAsUser(const std::string& path, uid_t uid) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (geteuid() != 0) return open(path.c_str(), flags);
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  // A uid without an account gets no group's rights: the overflow group.
  gid_t gid = 65534;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) gid = pw.pw_gid;
  const int oldGid = setfsgid(gid);
  const int oldUid = setfsuid(uid);
  if (setfsuid(uid_t(-1)) != int(uid) || setfsgid(gid_t(-1)) != int(gid)) {
    setfsuid(uid_t(oldUid));
    setfsgid(gid_t(oldGid));
    throw PulseException("cannot take the user's file rights");
  }
  const int fd = open(path.c_str(), flags);
  const int err = errno;
  setfsuid(uid_t(oldUid));
  setfsgid(gid_t(oldGid));
  errno = err;
  return fd;
}

// The first bytes of the user's cookie, read as the user: a regular file the
// user owns and nobody else may change, never a link. Root never lets the
// library open a path in the user's folders, which would read (and, for a
// short file, overwrite) whatever a link there names.
plat::MBuf<uint8_t> readUserCookie(const std::string& path, uid_t uid) {
  if (path.empty() || path[0] != '/')
    throw PulseException(plat::kFmt, "%s: not an absolute path", path.c_str());
  const int fd = openAsUser(path, uid);
  if (fd < 0) throw plat::SystemExceptionFmt("open(%s)", errno, path.c_str());
  plat::MBuf<uint8_t> bytes{int(kCookieBytes)};
  try {
    struct stat st;
    if (fstat(fd, &st) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, path.c_str());
    if (!S_ISREG(st.st_mode) || st.st_uid != uid || (st.st_mode & 022) != 0)
      throw PulseException(plat::kFmt, "%s: permissions are not restrictive enough", path.c_str());
    if (st.st_size < off_t(kCookieBytes) || st.st_size > kMaxCookieFileBytes)
      throw PulseException(plat::kFmt, "%s: not a PulseAudio cookie", path.c_str());
    size_t done = 0;
    while (done < kCookieBytes) {
      const ssize_t n = read(fd, bytes.data() + done, kCookieBytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw plat::SystemExceptionFmt("read(%s)", errno, path.c_str());
      // Cut short after the fstat.
      if (n == 0) throw PulseException(plat::kFmt, "%s: not a PulseAudio cookie", path.c_str());
      done += size_t(n);
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return bytes;
}

}  // namespace

AudioFormat AudioCapturePulse::formatOf(pa_sample_spec& spec, pa_channel_map& map) {
  AudioFormat f;
  f.sampleRate = int32_t(spec.rate);
  // The map is cut with the channel count: the server refuses a stream
  // whose map does not match it.
  if (spec.channels > kMaxChannels) spec.channels = kMaxChannels;
  if (map.channels > spec.channels) map.channels = spec.channels;
  f.channels = spec.channels;
  // The server allows a position twice (two channels mapped to front left,
  // or mono beside front centre); a format holds each once, so the first
  // channel keeps it and the others have none.
  bool taken[kRearRight + 1] = {};
  for (int i = 0; i < f.channels; i++) {
    uint8_t p = i < map.channels ? positionOf(map.map[i]) : uint8_t(kNoPosition);
    if (taken[p]) p = kNoPosition;
    if (p != kNoPosition) taken[p] = true;
    f.positions[i] = p;
  }
  switch (spec.format) {
    case PA_SAMPLE_S16LE:
      f.depth = 16;
      f.coding = kIntLittleEndian;
      break;
    case PA_SAMPLE_S16BE:
      f.depth = 16;
      f.coding = kIntBigEndian;
      break;
    case PA_SAMPLE_FLOAT32LE:
      f.depth = 32;
      f.coding = kFloatNative;
      break;
    case PA_SAMPLE_S24LE:
      f.depth = 24;
      f.coding = kIntLittleEndian;
      break;
    case PA_SAMPLE_S24BE:
      f.depth = 24;
      f.coding = kIntBigEndian;
      break;
    default:
      // The server converts anything else.
      spec.format = PA_SAMPLE_S16LE;
      f.depth = 16;
      f.coding = kIntLittleEndian;
      break;
  }
  return f;
}

AudioCapturePulse::AudioCapturePulse(const PulseCaptureSettings& settings, AudioCaptureCallback& cb,
                                     int targetMs, int maxMs, const char* streamName)
    : callback_(&cb), coalesceTimer_(this) {
  std::string server;
  std::string cookie;
  std::optional<plat::PrivateTempFile> cookieCopy;
  const bool forUser = settings.uid != -1;
  if (forUser) {
    PulseEnvironment env = settings.environment;
    os::UserInfo user;
    user.lookup(false, nullptr, uid_t(settings.uid));
    env["HOME"] = user.homeDir() ? user.homeDir() : "";
    cookie = findPulseCookie(env);
    server = findPulseServer(env, settings.uid);
    vlog.debug("User %d, connecting to '%s' with cookie '%s'", settings.uid, server.c_str(),
               cookie.c_str());
    if (uid_t(settings.uid) != geteuid()) {
      // Sockets are writable by all: their directory guards them.
      checkUserPath(server.substr(0, server.rfind('/')), settings.uid);
      const plat::MBuf<uint8_t> bytes = readUserCookie(cookie, uid_t(settings.uid));
      cookieCopy.emplace("zelcookie", bytes.data(), size_t(bytes.length()));
      cookie = cookieCopy->path();
    }
  }

  PulseProplist proplist(settings.iconName.empty() ? nullptr : settings.iconName.c_str());
  context_ = PulseContext::connect(mainloop_, proplist, this, forUser ? server.c_str() : nullptr,
                                   forUser ? cookie.c_str() : nullptr, settings.blankDisplay);
  // The library has read the cookie once the context is ready.
  cookieCopy.reset();

  PulseSourceInfo source = chooseSource(settings);
  format_ = formatOf(source.sampleSpec, source.channelMap);

  proplist.addMediaRole();
  stream_ = std::make_unique<PulseStream>(*context_, streamName, source.sampleSpec,
                                          source.channelMap, proplist);

  pa_buffer_attr attr;
  attr.maxlength = bufferBytes(maxMs, format_.sampleRate, format_.frameSize());
  attr.tlength = 0;
  attr.prebuf = 0;
  attr.minreq = 0;
  attr.fragsize = bufferBytes(targetMs, format_.sampleRate, format_.frameSize());
  const char* sourceName = source.name ? source.name->c_str() : nullptr;
  int rc =
      pa_stream_connect_record(stream_->get(), sourceName, &attr,
                               pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_START_UNMUTED));
  if (rc != 0) throw PulseError("pa_stream_connect_record", rc);
  stream_->waitReady();
  stream_->setStateCallback(this);
  stream_->setReadCallback(this);

  vlog.status("Started capture from %s (%s)", orNull(source.description), orNull(source.name));
  char described[128] = "";
  format_.describe(described, sizeof(described));
  const char* connected = context_->server();
  vlog.status("Format %s server %s", described, connected ? connected : "<null>");
  callback_->formatChanged(format_);
}

AudioCapturePulse::~AudioCapturePulse() = default;

PulseSourceInfo AudioCapturePulse::chooseSource(const PulseCaptureSettings& settings) {
  std::string name = settings.device.value_or("");
  if (name.empty()) {
    PulseServerInfo info = context_->getServerInfo();
    const std::optional<std::string>& def =
        settings.captureOutput ? info.defaultSinkName : info.defaultSourceName;
    if (!def || def->empty()) throw plat::Exception("No default PulseAudio device");
    name = *def;
  }
  if (settings.captureOutput) {
    // A configured device names a sink then: its monitor is recorded.
    PulseSinkInfo sink = context_->getSinkInfo(name.c_str());
    name = sink.monitorSourceName.value_or("");
  }
  return context_->getSourceInfo(name.c_str());
}

void AudioCapturePulse::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  stream_->cork(paused);
}

void AudioCapturePulse::streamReadable(pa_stream* s, size_t) {
  bool peeked = false;
  try {
    const void* data = nullptr;
    size_t length = 0;
    int rc = pa_stream_peek(s, &data, &length);
    if (rc != 0) throw PulseError("pa_stream_peek", rc);
    if (length < 1) return;
    peeked = true;
    const int frameSize = format_.frameSize();
    if (frameSize <= 0 || length % size_t(frameSize) != 0)
      throw PulseException(plat::kFmt, "Bad data length %d", int(length));
    if (data && pulseCoalesceGetter.get()) {
      pending_.writeBytes(data, int(length));
      coalesceTimer_.start(0);
    } else {
      flush();
      const int frames = int(length / size_t(frameSize));
      if (data)
        callback_->captureData(data, frames, uint64_t(framePosition_));
      else
        vlog.debug("Hole of %d ticks", frames);
      framePosition_ += frames;
    }
    peeked = false;
    drop();
  } catch (plat::Exception& e) {
    if (peeked) drop();
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    vlog.status("Error reading data: %s", text);
  }
}

void AudioCapturePulse::drop() {
  pulseCheck(pa_stream_drop(stream_->get()), "pa_stream_drop");
}

void AudioCapturePulse::flush() {
  const int bytes = pending_.length();
  if (bytes <= 0) return;
  const int frames = bytes / format_.frameSize();
  // Emptied first: a callback that throws must not see the bytes again.
  pending_.reset();
  callback_->captureData(pending_.data(), frames, uint64_t(framePosition_));
  framePosition_ += frames;
}

bool AudioCapturePulse::handleTimeout(plat::Timer*) {
  try {
    flush();
  } catch (plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    vlog.status("Error reading data: %s", text);
  }
  return false;
}

void AudioCapturePulse::contextStateChanged(pa_context* c) {
  vlog.debug("Connection failed (state %d)", int(pa_context_get_state(c)));
  callback_->captureFailed();
}

void AudioCapturePulse::streamStateChanged(pa_stream* s) {
  vlog.debug("Stream failed (state %d)", int(pa_stream_get_state(s)));
  callback_->captureFailed();
}

}  // namespace aud
