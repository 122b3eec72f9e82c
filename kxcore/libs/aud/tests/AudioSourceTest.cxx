/*
 * Checks how audio sources keep their callback list, follow the capture parameters and hand out
 * settings. Recorders append their names to a log that outlives them, so one vector shows who was
 * told and in what order. Parameter changes reach a source through ScopedParam, while its fields
 * are read back under the source's own mutex. Callbacks have to be removed before a source is
 * destroyed, which is why the tests that survive end by removing theirs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScopedParam.h"
#include "aud/AudioSource.h"
#include "plat/Mutex.h"

namespace {

struct Recorder : aud::AudioSource::Callback {
  Recorder(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  void sourceChanged() override { log->push_back(name); }
  std::string name;
  std::vector<std::string>* log;  // not owned
};

// A source with nothing to capture: only the callback list and parameters.
class PlainSource : public aud::AudioSourceWithParams {
 public:
  std::unique_ptr<aud::AudioCapture> createCapture(aud::AudioCaptureCallback&, int, int,
                                                   const char*) override {
    return nullptr;
  }
  std::optional<std::string> device() {
    plat::MutexLocker lock(mutex());
    return device_;
  }
  bool captureOutput() {
    plat::MutexLocker lock(mutex());
    return captureOutput_;
  }
};

TEST(AudioSource, CallbacksAreToldInOrderAndRemovedOnce) {
  std::vector<std::string> log;
  Recorder a("a", &log), b("b", &log);
  PlainSource source;
  source.addCallback(&a);
  source.addCallback(&b);
  // The list keeps duplicates: a second entry for the same callback means a second call, at its
  // own position.
  source.addCallback(&a);
  source.notifyCallbacks();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"}));
  log.clear();
  source.removeCallback(&a);  // the first entry only
  source.notifyCallbacks();
  // Removing the last entry instead would have left "a", "b".
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  source.removeCallback(&a);
  source.removeCallback(&b);
  source.removeCallback(&b);  // no longer there: nothing happens
  log.clear();
  source.notifyCallbacks();
  EXPECT_TRUE(log.empty());
}

TEST(AudioSource, ParameterChangesNotifyEveryCallback) {
  struct Case {
    const char* name;
    const char* value;
    std::optional<std::string> device;
    bool captureOutput;
  };
  const Case cases[] = {
      // Output alone changes: the device stays as it was.
      {"AudioCaptureOutput", "0", std::string(""), false},
      {"AudioCaptureDevice", "alsa_input.usb-mic", std::string("alsa_input.usb-mic"), true},
      {"AudioCaptureDevice", "3", std::string("3"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    std::vector<std::string> log;
    Recorder a("a", &log), b("b", &log);
    // A new source for each case starts again from the defaults, so one case's change cannot show
    // up in the next.
    PlainSource source;
    EXPECT_EQ(source.device(), std::string(""));
    EXPECT_TRUE(source.captureOutput());
    source.addCallback(&a);
    source.addCallback(&b);
    {
      zeltest::ScopedParam param(c.name, c.value);
      ASSERT_TRUE(param.ok());
      // One change gives one call per callback, made before the ScopedParam constructor returns:
      // the log is read straight after it, with no waiting.
      EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(source.device(), c.device);
      EXPECT_EQ(source.captureOutput(), c.captureOutput);
    }
    source.removeCallback(&a);
    source.removeCallback(&b);
  }
}

TEST(AudioSource, DestroyedSourceNoLongerFollowsParameters) {
  std::vector<std::string> log;
  Recorder a("a", &log);
  {
    PlainSource source;
    source.addCallback(&a);
    source.removeCallback(&a);
  }
  zeltest::ScopedParam param("AudioCaptureOutput", "0");
  EXPECT_TRUE(log.empty());
}

TEST(AudioSourceDeathTest, DestroyingWithCallbacksIsAnAssertion) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing from a bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The null log is never dereferenced, as nothing notifies. The source is destroyed first at the
  // closing brace, with its callback still listed, and the assertion ends the process there.
  EXPECT_DEATH(
      {
        Recorder a("a", nullptr);
        PlainSource source;
        source.addCallback(&a);
      },
      "cbs.empty\\(\\)");
}

TEST(AudioSourcePulse, SettingsAreACopyOfTheSource) {
  // Both parameters are set before the source exists, so these values are picked up at
  // construction; "off" reads as false.
  zeltest::ScopedParam device("AudioCaptureDevice", "monitor-1");
  zeltest::ScopedParam output("AudioCaptureOutput", "off");
  const bool blanks[] = {true, false};
  for (bool blank : blanks) {
    SCOPED_TRACE(blank);
    aud::AudioSourcePulse source("zel-icon", blank);
    aud::PulseCaptureSettings s = source.settings();
    EXPECT_EQ(s.device, std::string("monitor-1"));
    EXPECT_EQ(s.iconName, "zel-icon");
    EXPECT_FALSE(s.captureOutput);
    EXPECT_EQ(s.blankDisplay, blank);
    EXPECT_EQ(s.uid, -1);
    EXPECT_TRUE(s.environment.empty());

    std::vector<std::string> log;
    Recorder r("r", &log);
    source.addCallback(&r);
    {
      // Both setters run under one hold of the source's mutex, released before the notification
      // below.
      plat::MutexLocker hold(source.mutex());
      source.setUid(1001);
      source.setEnvironment({{"XDG_RUNTIME_DIR", "/run/user/1001"}, {"HOME", "/home/u"}});
    }
    source.notifyCallbacks();
    // The single entry comes from the explicit call: the setters themselves notify nobody.
    EXPECT_EQ(log.size(), 1u);
    aud::PulseCaptureSettings t = source.settings();
    EXPECT_EQ(t.uid, 1001);
    EXPECT_EQ(t.environment.at("XDG_RUNTIME_DIR"), "/run/user/1001");
    EXPECT_EQ(t.environment.size(), 2u);
    // The earlier copy is unchanged.
    EXPECT_EQ(s.uid, -1);
    source.removeCallback(&r);
  }
}

}  // namespace
