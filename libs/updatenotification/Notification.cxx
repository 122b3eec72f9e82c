#include "updatenotification/Notification.h"

#include <stdlib.h>
#include <string.h>

#include "loc/Locale.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/StringList.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonParser.h"
#include "product/init.h"

namespace updatenotification {

namespace {

plat::LogSrc vlog("UpdateNotification");

constexpr int kMaxVersionBytes = 256;
constexpr int kMaxTextBytes = 16384;

const char* readString(const plat::JsonObject& o, const char* name, int max) {
  return o.get(name)->asString().checkMaxLength(max);
}

int64_t readInt(const plat::JsonObject& o, const char* name, int64_t min, int64_t max) {
  return o.get(name)->asNumber().getInRange(min, max);
}

plat::SharedPtr<plat::JsonValue> str(const char* text) {
  return plat::SharedPtr<plat::JsonValue>(new plat::JsonString(text));
}

plat::SharedPtr<plat::JsonValue> num(int64_t value) {
  return plat::SharedPtr<plat::JsonValue>(new plat::JsonNumber(value));
}

}  // namespace

bool Notification::parse(const void* body, int length, bool checkProductVersion) {
  return parse(body, length, checkProductVersion, updatenotification::productVersion());
}

bool Notification::parse(const void* body, int length, bool checkProductVersion,
                         const char* ownVersion) {
  messages.clear();
  if (length <= 0) return true;
  try {
    plat::JsonParser parser(body, length);
    plat::SharedPtr<plat::JsonValue> doc = plat::jsonParseBody(parser, nullptr);
    if (vlog.admits(110)) vlog.writeLines(110, doc->toString().str());
    const plat::JsonObject& top = doc->asObject();
    version.assign(readString(top, "version", kMaxVersionBytes));
    bool v10 = strcmp(version.get(), "1.0") == 0;
    if (!v10 && strcmp(version.get(), "1.1") != 0)
      throw plat::Exception(plat::kFmt, "Unsupported version %s", version.get());
    type = int(readInt(top, "type", 0, 4));
    level = int(readInt(top, "level", 0, 1));
    if (checkProductVersion) {
      productVersion.assign(readString(top, "product-version", kMaxVersionBytes));
      if (compareVersions(ownVersion, productVersion.get()) != 0)
        throw plat::Exception(plat::kFmt,
                              "Rejected notification. Version not valid for product (%s).",
                              productVersion.get());
    } else {
      productVersion.assign(ownVersion);
    }
    if (v10) {
      vlog.debug("Upgrading notification");
      version.assign("1.1");
      parseMessage("en", top);
    } else {
      for (const plat::JsonObject::Member& m : top.get("messages")->asObject())
        parseMessage(m.name.get(), m.value->asObject());
      if (messages.find("en") == messages.end()) throw plat::Exception("No message for en locale");
    }
    return true;
  } catch (plat::Exception& e) {
    messages.clear();
    vlog.status("%s", e.str());
    return false;
  }
}

void Notification::parseMessage(const char* locale, const plat::JsonObject& o) {
  if (messages.find(locale) != messages.end())
    throw plat::Exception(plat::kFmt, "Duplicate locale '%s'", locale);
  NotificationMessage message;
  message.title.assign(readString(o, "title", kMaxTextBytes));
  message.description.assign(readString(o, "description", kMaxTextBytes));
  plat::SharedPtr<plat::JsonArray> payload = o.getArray("payload");
  if (payload->empty()) throw plat::Exception(plat::kFmt, "No actions for '%s'", locale);
  for (const plat::SharedPtr<plat::JsonValue>& element : *payload) {
    const plat::JsonObject& a = element->asObject();
    if (readInt(a, "action-type", 0, 2) != 0) continue;
    NotificationAction action;
    action.data.assign(readString(a, "action-data", kMaxTextBytes));
    if (a.getOptional("action-url"))
      action.address.assign(readString(a, "action-url", kMaxTextBytes));
    message.actions.push_back(std::move(action));
  }
  messages.emplace(locale, std::move(message));
}

plat::String Notification::toJson() const {
  plat::JsonObject top;
  top.set("version", str("1.1"));
  top.set("type", num(type));
  top.set("level", num(level));
  top.set("product-version", str(productVersion.str()));
  plat::SharedPtr<plat::JsonObject> all(new plat::JsonObject);
  for (const auto& [locale, message] : messages) {
    plat::SharedPtr<plat::JsonObject> m(new plat::JsonObject);
    m->set("title", str(message.title.str()));
    m->set("description", str(message.description.str()));
    plat::SharedPtr<plat::JsonArray> payload(new plat::JsonArray);
    for (const NotificationAction& action : message.actions) {
      plat::SharedPtr<plat::JsonObject> a(new plat::JsonObject);
      a->set("action-type", num(action.type));
      a->set("action-data", str(action.data.str()));
      if (!action.address.isNull()) a->set("action-url", str(action.address.get()));
      payload->append(plat::SharedPtr<plat::JsonValue>(a));
    }
    m->set("payload", plat::SharedPtr<plat::JsonValue>(payload));
    all->set(locale.c_str(), plat::SharedPtr<plat::JsonValue>(m));
  }
  top.set("messages", plat::SharedPtr<plat::JsonValue>(all));
  return top.toString();
}

const NotificationMessage* Notification::findMessage(const char* locale) const {
  if (messages.empty()) return nullptr;
  std::string list(locale ? locale : "");
  list += ":en_US";
  plat::StringList candidates;
  loc::normaliseLocaleList(list.c_str(), candidates);
  for (const plat::String& candidate : candidates) {
    loc::LocaleNameParts parts = loc::splitLocaleName(candidate.get());
    const char* language = parts.language.c_str();
    const char* region = parts.territory.c_str();
    plat::String underscore = loc::joinLocale(language, region, "_");
    plat::String hyphen = loc::joinLocale(language, region, "-");
    for (const char* key : {underscore.str(), hyphen.str(), language}) {
      auto it = messages.find(key);
      if (it != messages.end()) return &it->second;
    }
  }
  return nullptr;
}

std::string productVersionOf(const char* versionText) {
  std::string v(versionText ? versionText : "");
  size_t dev = v.find("dev");
  if (dev != std::string::npos) v.resize(dev);
  size_t blank = v.find(' ');
  if (blank != std::string::npos) v.resize(blank);
  return v;
}

const char* productVersion() {
  static const std::string* cut = new std::string(productVersionOf(product::versionText.get()));
  return cut->c_str();
}

int compareVersions(const char* a, const char* b) {
  const char* p = a ? a : "";
  const char* q = b ? b : "";
  while (*p || *q) {
    long x = *p ? strtol(p, nullptr, 10) : 0;
    long y = *q ? strtol(q, nullptr, 10) : 0;
    if (x != y) return x < y ? -1 : 1;
    p += strcspn(p, ".");
    if (*p) p++;
    q += strcspn(q, ".");
    if (*q) q++;
  }
  return 0;
}

size_t utf8PrefixLength(const char* text, size_t maxBytes) {
  size_t n = strlen(text);
  if (n <= maxBytes) return n;
  n = maxBytes;
  // Back off continuation bytes so the cut falls before a character's lead.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    n--;
  return n;
}

}  // namespace updatenotification
