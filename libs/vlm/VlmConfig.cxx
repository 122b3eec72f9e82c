#include "vlm/VlmConfig.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "os/HostName.h"
#include "os/PersistentStoreFile.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonParser.h"
#include "rdr/MemOutStream.h"
#include "rdr/StrWriter.h"
#include "vlm/VlmParams.h"

namespace vlm {

namespace {

plat::LogSrc vlog("VlmConfig");

constexpr const char kNotAvailable[] = "vlm config is not available";

// Zeroes the secret texts of a parsed record before the document goes:
// the parser's values are plain Strings, freed without zeroing.
void wipeSecrets(plat::JsonObject& object) {
  for (const plat::JsonObject::Member& m : object.members()) {
    if (strcmp(m.name.str(), "pw") != 0 && strcmp(m.name.str(), "password") != 0) continue;
    try {
      plat::JsonString& text = m.value->asString();
      if (char* buf = text.buf()) plat::secureZero(buf, size_t(text.length()));
    } catch (const plat::Exception&) {
      // Not a text: nothing secret was kept.
    }
  }
}

// The record of a stored-form or answer text. The document's copy of the
// password is zeroed whether or not the record reads.
DeviceRecord parseRecord(const void* text, int length) {
  plat::JsonParser parser(text, length);
  plat::SharedPtr<plat::JsonValue> doc = parser.parseValue(0);
  plat::JsonObject& object = doc->asObject();
  struct Wiper {
    plat::JsonObject& object;
    ~Wiper() { wipeSecrets(object); }
  } wiper{object};
  return DeviceRecord::read(object);
}

// A JSON text of a value that came from JSON (valid UTF-8), written straight
// into out so that no copy of a secret is left behind by a growing buffer.
void appendJsonText(std::string& out, const char* text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20) {
      out += "\\u00";
      out += kHex[*p >> 4];
      out += kHex[*p & 15];
    } else {
      out += char(*p);
    }
  }
  out += '"';
}

std::string jsonTextOf(const char* text) {
  rdr::MemOutStream mem;
  rdr::StrWriter writer(mem);
  plat::jsonWriteString(writer, text);
  return std::string(mem.data(), size_t(mem.length()));
}

}  // namespace

DeviceRecord readDeviceRecord(const void* text, int length) {
  return parseRecord(text, length);
}

VlmConfig::Callback::~Callback() = default;

VlmConfig::VlmConfig(os::PersistentStoreFile* store)
    : store_(store ? store : &defaultStore()), retryTimer_(this), renewTimer_(this) {
  load();
}

VlmConfig::~VlmConfig() = default;

os::PersistentStoreFile& VlmConfig::defaultStore() {
  static std::unique_ptr<os::PersistentStoreFile> store =
      os::PersistentStoreFile::forName("zelserver-x11");
  return *store;
}

bool VlmConfig::readStored(plat::MBuf<unsigned char>& value) {
  value.clear();
  value.setSecure(true);
  const char* dir = store_->getDirectory();
  struct stat st;
  if (lstat(dir, &st) != 0) return false;
  const uid_t self = geteuid();
  if (!S_ISDIR(st.st_mode) || st.st_uid != self || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    vlog.error("Refusing stored vlm config info: %s is not a folder private to this user", dir);
    return false;
  }
  plat::DString path(plat::kFmt, "%s/%s", dir, kStoreKey);
  int fd = open(path.str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      vlog.error("Refusing stored vlm config info %s: %s", path.str(), strerror(errno));
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    vlog.error("Refusing stored vlm config info %s: not a regular file", path.str());
    return false;
  }
  if (st.st_uid != self || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    vlog.error("Refusing stored vlm config info %s: owned or writable by another user", path.str());
    return false;
  }
  if (st.st_size > kMaxStoredSize) {
    vlog.error("Refusing stored vlm config info %s: larger than %d bytes", path.str(),
               kMaxStoredSize);
    return false;
  }
  plat::MBuf<unsigned char> data(int(st.st_size));
  int got = 0;
  while (got < data.length()) {
    ssize_t n = read(fd, data.data() + got, size_t(data.length() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += int(n);
  }
  if (got < data.length()) return false;
  value = std::move(data);
  return true;
}

void VlmConfig::load() {
  plat::MBuf<unsigned char> value;
  available_ = readStored(value);
  if (!available_) {
    record_ = DeviceRecord();
    return;
  }
  record_ = parseRecord(value.data(), value.length());
}

void VlmConfig::store(const plat::MBuf<unsigned char>& text) {
  store_->remove(kStoreKey);
  store_->set(kStoreKey, text);
  // The store's folder may predate us with looser rights; the password in
  // it is for this user alone.
  struct stat st;
  const char* dir = store_->getDirectory();
  if (stat(dir, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077))
    chmod(dir, st.st_mode & 07700);
}

void VlmConfig::save(const DeviceRecord& record) {
  record_ = record;
  try {
    store(storedForm(record));
    available_ = true;
  } catch (const plat::Exception& e) {
    vlog.debug("Error saving vlm config info: %s", e.str());
  }
}

void VlmConfig::saveText(const char* text) {
  const int length = plat::strLen(text);
  try {
    record_ = parseRecord(text, length);
    store(plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(text), length, true));
  } catch (const plat::Exception& e) {
    vlog.debug("Error saving vlm config info: %s", e.str());
  }
}

plat::MBuf<unsigned char> VlmConfig::storedForm(const DeviceRecord& record) {
  const std::string name = jsonTextOf(os::getHostName().str());
  const std::string url = jsonTextOf(vlmHost.getValueStr().str());
  size_t bound = 64 + name.size() + url.size();
  for (const plat::String* s : {&record.deviceId, &record.password, &record.renewFrom})
    bound += 6 * size_t(s->length());
  std::string out;
  out.reserve(bound);  // never grows: no stray copy of the password
  const char* sep = "{";
  auto member = [&](const char* key, const plat::String& value) {
    if (value.isNull()) return;
    out += sep;
    out += '"';
    out += key;
    out += "\":";
    appendJsonText(out, value.get());
    sep = ",";
  };
  member("id", record.deviceId);
  member("pw", record.password);
  member("renewFrom", record.renewFrom);
  out += sep;
  out += "\"name\":";
  out += name;
  out += ",\"vlmUrl\":";
  out += url;
  out += '}';
  plat::MBuf<unsigned char> result(reinterpret_cast<const unsigned char*>(out.data()),
                                   int(out.size()), true);
  plat::secureZero(out.data(), out.size());
  return result;
}

void VlmConfig::remove() {
  try {
    store_->remove(kStoreKey);
    available_ = false;
  } catch (const plat::Exception& e) {
    vlog.debug("Error removing vlm config info: %s", e.str());
  }
}

void VlmConfig::checkAvailable() const {
  if (!available_) throw plat::Exception(kNotAvailable);
}

plat::String VlmConfig::deviceId() const {
  checkAvailable();
  return record_.deviceId;
}

plat::String VlmConfig::password() const {
  checkAvailable();
  return record_.password;
}

int64_t VlmConfig::renewalTime() const {
  int64_t t = 0;
  if (!record_.renewFrom.isNull() && plat::parseIsoTime(record_.renewFrom.get(), &t)) return t;
  return plat::TimerClock::wall();
}

void VlmConfig::startRenewTimer() {
  checkAvailable();
  renewTimer_.start(renewalTime());
}

void VlmConfig::startRetryTimer(int ms) {
  checkAvailable();
  retryTimer_.start(ms);
}

bool VlmConfig::handleTimeout(plat::Timer*) {
  if (callback_) callback_->renewDue(this);
  return false;
}

void VlmConfig::absoluteTimerFired(plat::AbsoluteTimer*) {
  if (callback_) callback_->renewDue(this);
}

}  // namespace vlm
