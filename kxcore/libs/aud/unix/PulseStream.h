#pragma once

// A record stream of a PulseContext; it must go before its context.

#include <pulse/pulseaudio.h>

#include <stddef.h>

#include "plat/NonCopyable.h"

namespace aud {

class PulseContext;
class PulseProplist;

class PulseStream : plat::NonCopyable {
 public:
  class StateCallback {
   public:
    virtual void streamStateChanged(pa_stream* stream) = 0;
    virtual ~StateCallback() = default;
  };
  class ReadCallback {
   public:
    virtual void streamReadable(pa_stream* stream, size_t bytes) = 0;
    virtual ~ReadCallback() = default;
  };

  // context: not owned; outlives the stream. Raises PulseError
  // "pa_stream_new_with_proplist".
  PulseStream(PulseContext& context, const char* name, const pa_sample_spec& sampleSpec,
              const pa_channel_map& channelMap, const PulseProplist& proplist);
  // Disconnects the stream while it and its context are still live, then
  // releases it.
  ~PulseStream();

  // Waits until the stream is ready: raises "PulseAudio bad stream state %d"
  // and "Timed out waiting for PulseAudio".
  void waitReady();
  // Asks the server to cork or uncork, without waiting for its answer.
  // Raises PulseError "pa_stream_cork".
  void cork(bool corked);
  // Null clears. The callbacks are not owned and outlive their registration.
  void setStateCallback(StateCallback* callback);
  void setReadCallback(ReadCallback* callback);

  pa_stream* get() const { return stream_; }

 private:
  PulseContext* context_;  // not owned
  pa_stream* stream_;      // one reference owned
};

}  // namespace aud
