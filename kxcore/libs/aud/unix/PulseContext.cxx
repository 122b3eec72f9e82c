#include "aud/unix/PulseContext.h"

#include <limits.h>

#include <vector>

#include "aud/unix/PulseApi.h"
#include "aud/unix/PulseMainloop.h"
#include "io/SocketUtil.h"
#include "os/AppInfo.h"
#include "os/Env.h"
#include "plat/ConfigParameter.h"
#include "plat/Numbers.h"
#include "plat/ScopeExit.h"
#include "plat/ThreadSafeParamGetter.h"
#include "plat/Time.h"
#include "product/init.h"

namespace aud {

namespace {

plat::StringParameter pulseMediaRole("_PulseMediaRole", "", "video", true);
plat::ThreadSafeParamGetter<plat::String> pulseMediaRoleGetter(pulseMediaRole);

std::optional<std::string> copyText(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// The application's display name without registered-trade-mark signs; read
// here rather than through the process-wide buffer of os, since captures
// run off the main thread.
std::string appDisplayName() {
  std::string name = os::AppInfo::displayName(true);
  for (size_t at; (at = name.find("\xC2\xAE")) != std::string::npos;)
    name.erase(at, 2);
  return name;
}

// The child of an autospawn gets back what the process changed for itself.
void resetSpawnedChild() {
  os::prepareExec(true);
}

// Whether name reads whole as an index.
bool parseIndex(const char* name, uint32_t& index) {
  unsigned value = 0;
  const char* cursor = name;
  if (!plat::parseUInt(value, cursor, 10) || *cursor != 0) return false;
  index = value;
  return true;
}

void contextStateTrampoline(pa_context* c, void* userdata) {
  pulseCallback("Context state callback", [&] {
    static_cast<PulseContext::StateCallback*>(userdata)->contextStateChanged(c);
  });
}

template <typename Info>
struct InfoList {
  std::vector<Info> entries;
  bool failed = false;  // a copy could not be made
};

template <typename LibInfo>
void copyDevice(PulseDeviceInfo& out, const LibInfo& i) {
  out.sampleSpec = i.sample_spec;
  out.channelMap = i.channel_map;
  out.name = copyText(i.name);
  out.description = copyText(i.description);
  out.driver = copyText(i.driver);
  out.index = i.index;
  out.volume = i.volume;
  out.baseVolume = i.base_volume;
  out.latency = i.latency;
  out.configuredLatency = i.configured_latency;
  out.mute = i.mute;
}

void copyInto(PulseSinkInfo& out, const pa_sink_info& i) {
  copyDevice(out, i);
  out.monitorSourceIndex = i.monitor_source;
  out.monitorSourceName = copyText(i.monitor_source_name);
  out.flags = i.flags;
  out.state = i.state;
}

void copyInto(PulseSourceInfo& out, const pa_source_info& i) {
  copyDevice(out, i);
  out.flags = i.flags;
  out.state = i.state;
}

template <typename Info, typename LibInfo>
void infoTrampoline(pa_context*, const LibInfo* i, int eol, void* userdata) {
  auto* list = static_cast<InfoList<Info>*>(userdata);
  if (eol != 0 || !i) return;
  try {
    Info copy;
    copyInto(copy, *i);
    list->entries.push_back(std::move(copy));
  } catch (...) {
    list->failed = true;
  }
}

struct ServerInfoResult {
  PulseServerInfo info;
  bool failed = false;
};

void serverInfoTrampoline(pa_context*, const pa_server_info* i, void* userdata) {
  auto* result = static_cast<ServerInfoResult*>(userdata);
  if (!i) return;
  try {
    PulseServerInfo& out = result->info;
    out.userName = copyText(i->user_name);
    out.hostName = copyText(i->host_name);
    out.serverVersion = copyText(i->server_version);
    out.serverName = copyText(i->server_name);
    out.sampleSpec = i->sample_spec;
    out.defaultSinkName = copyText(i->default_sink_name);
    out.defaultSourceName = copyText(i->default_source_name);
    out.cookie = i->cookie;
    out.channelMap = i->channel_map;
  } catch (...) {
    result->failed = true;
  }
}

// Runs a query started by start (which returns its operation) to the end.
template <typename Start>
void runQuery(PulseContext& context, const char* functionName, Start start) {
  pa_operation* op = start();
  if (!op) context.throwError(functionName);
  PulseOperation holder(op);
  context.loop().waitOperation(op);
}

template <typename Info, typename ByIndex, typename ByName>
Info querySingle(PulseContext& context, const char* name, const char* indexFunction,
                 const char* nameFunction, const char* notFound, ByIndex byIndex, ByName byName) {
  InfoList<Info> list;
  uint32_t index = 0;
  if (parseIndex(name, index)) {
    runQuery(context, indexFunction, [&] { return byIndex(index, &list); });
  } else {
    runQuery(context, nameFunction, [&] { return byName(name, &list); });
  }
  if (list.failed) throw std::bad_alloc();
  if (list.entries.empty()) throw PulseException(plat::kFmt, notFound, name);
  return std::move(list.entries.front());
}

}  // namespace

bool pulseContextStateBad(pa_context_state_t state) {
  return state == PA_CONTEXT_UNCONNECTED || state == PA_CONTEXT_FAILED ||
         state == PA_CONTEXT_TERMINATED;
}

bool pulseStreamStateBad(pa_stream_state_t state) {
  return state == PA_STREAM_UNCONNECTED || state == PA_STREAM_FAILED ||
         state == PA_STREAM_TERMINATED;
}

PulseProplist::PulseProplist(const char* iconName) : list_(pa_proplist_new()) {
  if (!list_) throw PulseException("pa_proplist_new");
  // The destructor does not run when a property fails.
  plat::ScopeExit freeList([this] { pa_proplist_free(list_); });
  set("application.name", appDisplayName().c_str());
  const char* version = product::versionText.get();
  set("application.version", version ? version : "0.1");
  if (iconName) set("application.icon_name", iconName);
  freeList.dismiss();
}

PulseProplist::~PulseProplist() {
  pa_proplist_free(list_);
}

void PulseProplist::set(const char* key, const char* value) {
  pulseCheck(pa_proplist_sets(list_, key, value), "pa_proplist_sets");
}

void PulseProplist::addMediaRole() {
  plat::String role = pulseMediaRoleGetter.get();
  set("media.role", role.str());
}

PulseOperation::~PulseOperation() {
  if (!op_) return;
  try {
    if (pa_operation_get_state(op_) == PA_OPERATION_RUNNING) pa_operation_cancel(op_);
    pa_operation_unref(op_);
  } catch (plat::Exception&) {
    // Without the library there was no operation to release.
  }
}

std::unique_ptr<PulseContext> PulseContext::connect(PulseMainloop& loop,
                                                    const PulseProplist& proplist,
                                                    StateCallback* stateCallback,
                                                    const char* server, const char* cookie,
                                                    bool blankDisplay) {
  std::optional<os::ScopedEnvBlank> blank;
  if (blankDisplay) blank.emplace("DISPLAY");

  pa_context* c =
      pa_context_new_with_proplist(loop.api(), appDisplayName().c_str(), proplist.get());
  if (!c) throw PulseException("pa_context_new_with_proplist");
  // From here a failure releases the context through its owner.
  std::unique_ptr<PulseContext> context(new PulseContext(loop, c));

  if (cookie) {
    int rc;
    try {
      rc = pa_context_load_cookie_from_file(c, cookie);
    } catch (plat::DynamicFnLoadFailed&) {
      // Older libraries read the cookie named in the environment.
      os::setEnv("PULSE_COOKIE", cookie);
      rc = 0;
    }
    if (rc != 0) throw PulseError("pa_context_load_cookie_from_file", rc);
  }

  static const pa_spawn_api spawnApi = {nullptr, nullptr, resetSpawnedChild};
  // A failure returns -1, not an error code: the code is the context's
  // (a refused connect, or a listener whose queue is full, is "Connection
  // refused", never "Access denied").
  if (pa_context_connect(c, server, PA_CONTEXT_NOFLAGS, &spawnApi) != 0)
    throw PulseError("pa_context_connect", pa_context_errno(c));

  const int64_t deadline = loop.waitDeadline();
  for (;;) {
    pa_context_state_t state = pa_context_get_state(c);
    if (pulseContextStateBad(state))
      throw PulseException(plat::kFmt, "PulseAudio bad state %d", int(state));
    if (state == PA_CONTEXT_READY) break;
    loop.waitStep(deadline);
  }

  if (stateCallback)
    pa_context_set_state_callback(c, contextStateTrampoline, stateCallback);
  else
    pa_context_set_state_callback(c, nullptr, nullptr);
  return context;
}

PulseContext::~PulseContext() {
  try {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  } catch (plat::Exception&) {
    // Without the library there was no context to release.
  }
}

void PulseContext::throwError(const char* name) const {
  throw PulseError(name, pa_context_errno(context_));
}

const char* PulseContext::server() const {
  return pa_context_get_server(context_);
}

PulseServerInfo PulseContext::getServerInfo() {
  ServerInfoResult result;
  runQuery(*this, "pa_context_get_server_info",
           [&] { return pa_context_get_server_info(context_, serverInfoTrampoline, &result); });
  if (result.failed) throw std::bad_alloc();
  if (!result.info.serverName) throw PulseException("PulseAudio no server_info");
  return std::move(result.info);
}

PulseSinkInfo PulseContext::getSinkInfo(const char* name) {
  return querySingle<PulseSinkInfo>(
      *this, name, "pa_context_get_sink_info_by_index", "pa_context_get_sink_info_by_name",
      "PulseAudio sink not found: %s",
      [&](uint32_t index, InfoList<PulseSinkInfo>* list) {
        return pa_context_get_sink_info_by_index(context_, index,
                                                 infoTrampoline<PulseSinkInfo, pa_sink_info>, list);
      },
      [&](const char* n, InfoList<PulseSinkInfo>* list) {
        return pa_context_get_sink_info_by_name(context_, n,
                                                infoTrampoline<PulseSinkInfo, pa_sink_info>, list);
      });
}

PulseSourceInfo PulseContext::getSourceInfo(const char* name) {
  return querySingle<PulseSourceInfo>(
      *this, name, "pa_context_get_source_info_by_index", "pa_context_get_source_info_by_name",
      "PulseAudio source not found: %s",
      [&](uint32_t index, InfoList<PulseSourceInfo>* list) {
        return pa_context_get_source_info_by_index(
            context_, index, infoTrampoline<PulseSourceInfo, pa_source_info>, list);
      },
      [&](const char* n, InfoList<PulseSourceInfo>* list) {
        return pa_context_get_source_info_by_name(
            context_, n, infoTrampoline<PulseSourceInfo, pa_source_info>, list);
      });
}

}  // namespace aud
