#pragma once

// Owning wrappers of the PulseAudio client objects a capture uses: the
// client property list, the connection to the server, pending operations
// and owned copies of the information the server reports. They live on the
// capture's thread, wait through its PulseMainloop and call the library only
// through the bound wrappers. A context must go before its loop.

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>

#include "plat/NonCopyable.h"

namespace aud {

class PulseMainloop;

// The client properties: application name and version, and the icon name
// when one is given.
class PulseProplist : plat::NonCopyable {
 public:
  // Raises PulseException "pa_proplist_new".
  explicit PulseProplist(const char* iconName);
  ~PulseProplist();

  // "media.role" from _PulseMediaRole.
  void addMediaRole();
  pa_proplist* get() const { return list_; }

 private:
  void set(const char* key, const char* value);

  pa_proplist* list_;  // owned
};

// A pending operation; releasing it cancels it when it is still running.
class PulseOperation : plat::NonCopyable {
 public:
  explicit PulseOperation(pa_operation* op) : op_(op) {}
  ~PulseOperation();
  pa_operation* get() const { return op_; }

 private:
  pa_operation* op_;
};

struct PulseServerInfo {
  std::optional<std::string> userName;
  std::optional<std::string> hostName;
  std::optional<std::string> serverVersion;
  std::optional<std::string> serverName;
  pa_sample_spec sampleSpec = {};
  std::optional<std::string> defaultSinkName;
  std::optional<std::string> defaultSourceName;
  uint32_t cookie = 0;
  pa_channel_map channelMap = {};
};

// What sinks and sources have alike.
struct PulseDeviceInfo {
  pa_sample_spec sampleSpec = {};
  pa_channel_map channelMap = {};
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> driver;
  uint32_t index = 0;
  pa_cvolume volume = {};
  pa_volume_t baseVolume = 0;
  pa_usec_t latency = 0;
  pa_usec_t configuredLatency = 0;
  int mute = 0;
};

struct PulseSinkInfo : PulseDeviceInfo {
  uint32_t monitorSourceIndex = 0;
  std::optional<std::string> monitorSourceName;
  pa_sink_flags_t flags = {};
  pa_sink_state_t state = {};
};

struct PulseSourceInfo : PulseDeviceInfo {
  pa_source_flags_t flags = {};
  pa_source_state_t state = {};
};

// One connection to a sound server, ready once made.
class PulseContext : plat::NonCopyable {
 public:
  class StateCallback {
   public:
    virtual void contextStateChanged(pa_context* context) = 0;
    virtual ~StateCallback() = default;
  };

  // Connects to server (null: the library's default) with the cookie file
  // (null: the library's default) and waits until ready; DISPLAY reads as
  // empty meanwhile with blankDisplay. stateCallback (not owned; outlives
  // the context; may be null) is registered once the context is ready.
  // Raises PulseException, PulseError or plat::DynamicFnLoadFailed.
  static std::unique_ptr<PulseContext> connect(PulseMainloop& loop, const PulseProplist& proplist,
                                               StateCallback* stateCallback, const char* server,
                                               const char* cookie, bool blankDisplay);
  // Disconnects and releases the context.
  ~PulseContext();

  // A name that reads whole as an unsigned 32-bit decimal number is an
  // index. Raise "PulseAudio sink not found: %s", "PulseAudio source not
  // found: %s", "PulseAudio no server_info", and the errors of the wait.
  PulseServerInfo getServerInfo();
  PulseSinkInfo getSinkInfo(const char* name);
  PulseSourceInfo getSourceInfo(const char* name);

  // PulseError for name with the context's error number.
  [[noreturn]] void throwError(const char* name) const;

  pa_context* get() const { return context_; }
  PulseMainloop& loop() const { return *loop_; }
  // The server connected to, or null.
  const char* server() const;

 private:
  PulseContext(PulseMainloop& loop, pa_context* context) : loop_(&loop), context_(context) {}

  PulseMainloop* loop_;  // not owned; outlives this
  pa_context* context_;  // one reference owned
};

// Whether the library counts a context or stream state as gone.
bool pulseContextStateBad(pa_context_state_t state);
bool pulseStreamStateBad(pa_stream_state_t state);

}  // namespace aud
