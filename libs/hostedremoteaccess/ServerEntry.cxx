#include "hostedremoteaccess/ServerEntry.h"

#include <cstring>
#include <vector>

#include "plat/Exception.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonValue.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace hostedremoteaccess {
namespace {

// The 36-character form only: the plain parser also takes an empty text
// (the nil identifier) and dashes anywhere.
bool tryParseIdText(plat::Uuid& id, const char* text) {
  if (!text || strlen(text) != 36) return false;
  for (int dash : {8, 13, 18, 23})
    if (text[dash] != '-') return false;
  return plat::Uuid::tryParse(id, text);
}

plat::Uuid parseId(const char* text) {
  plat::Uuid id;
  if (!tryParseIdText(id, text)) throw plat::Exception("Invalid identifier text");
  return id;
}

std::string optionalString(const plat::JsonObject& o, const char* name, bool* present = nullptr) {
  plat::SharedPtr<plat::JsonValue> v = o.getOptional(name);
  if (present) *present = v.get() != nullptr;
  return v.get() ? std::string(v->asString().str()) : std::string();
}

std::string readString(rdr::InStream& in, uint32_t len) {
  std::string s(len, '\0');
  if (!len) return s;
  // The bytes may stay in the stream's buffer rather than land in s.
  const void* p = in.readBytes(s.data(), int(len));
  if (p != s.data()) memcpy(s.data(), p, len);
  return s;
}

std::string readLimited(rdr::InStream& in) {
  uint32_t len = in.readU32();
  if (len > uint32_t(kServerEntryMaxString)) throw plat::Exception("String exceeds maximum length");
  return readString(in, len);
}

void writeString(rdr::OutStream& out, const std::string& s) {
  out.writeU32(uint32_t(s.size()));
  out.writeBytes(s.data(), int(s.size()));
}

}  // namespace

ServerEntry ServerEntry::fromJson(const plat::JsonObject& object) {
  ServerEntry e;
  e.entryId = parseId(object.get("entryId")->asString().str());
  bool hasServerId = false;
  e.serverId = optionalString(object, "serverId", &hasServerId);
  bool hasHost = false;
  if (!hasServerId) e.serverId = optionalString(object, "host", &hasHost);
  e.name = object.get("name")->asString().str();
  e.teamId = object.get("teamId")->asString().str();
  e.serverPrincipal = optionalString(object, "serverPrincipal");
  if (!hasServerId && !hasHost) return e;
  plat::SharedPtr<plat::JsonValue> data = object.getOptional("data");
  if (!data.get()) return e;
  for (const plat::JsonObject::Member& m : data->asObject()) {
    plat::JsonValue& v = *m.value;
    if (auto* s = dynamic_cast<plat::JsonString*>(&v)) {
      e.data[m.name.str()] = s->str();
    } else if (auto* a = dynamic_cast<plat::JsonArray*>(&v)) {
      std::string joined;
      bool allStrings = true;
      bool first = true;
      for (const plat::SharedPtr<plat::JsonValue>& item : *a) {
        auto* s = dynamic_cast<plat::JsonString*>(item.get());
        if (!s) {
          allStrings = false;
          break;
        }
        if (!first) joined += ",";
        first = false;
        joined += s->str();
      }
      if (allStrings) e.data[m.name.str()] = joined;
    }
  }
  return e;
}

ServerEntry ServerEntry::read(rdr::InStream& in, const char* teamId) {
  ServerEntry e;
  uint8_t idLen = in.readU8();
  std::string idText = readString(in, idLen);
  if (idText.find('\0') != std::string::npos) throw plat::Exception("Invalid identifier text");
  e.entryId = parseId(idText.c_str());
  e.serverId = readLimited(in);
  e.name = readLimited(in);
  uint32_t count = in.readU32();
  if (count > uint32_t(kServerEntryMaxMapEntries))
    throw plat::ExceptionFmt("readStringMap number of entries outside range: %d", int(count));
  for (uint32_t i = 0; i < count; i++) {
    std::string key = readLimited(in);
    // A repeated key: the later value holds.
    e.data[key] = readLimited(in);
  }
  e.teamId = teamId ? teamId : "";
  return e;
}

ServerEntry ServerEntry::fromLocal(const Local& local, const char* teamId) {
  ServerEntry e;
  e.serverId = local.serverId;
  e.name = local.name;
  e.teamId = teamId ? teamId : "";
  plat::Uuid id;
  if (tryParseIdText(id, local.entryIdText.c_str())) {
    e.entryId = id;
    e.value1 = local.value1;
    e.value2 = local.value2;
    e.data["osName"] = local.osName;
    e.data["deviceName"] = local.deviceName;
    e.data["serverVersion"] = local.serverVersion;
  }
  return e;
}

void ServerEntry::write(rdr::OutStream& out) const {
  PLAT_ASSERT(data.size() < 1025 && "sm.size() < 1025");
  char* id = entryId.toString();
  std::string idText(id);
  delete[] id;
  out.writeU8(uint8_t(idText.size()));
  out.writeBytes(idText.data(), int(idText.size()));
  writeString(out, serverId);
  writeString(out, name);
  out.writeU32(uint32_t(data.size()));
  for (const auto& [key, value] : data) {
    writeString(out, key);
    writeString(out, value);
  }
}

}  // namespace hostedremoteaccess
