#pragma once

// The console enrolment kept between runs: the current record, whether
// there is one, and the two timers after which it is due for renewal. It
// lives under "VLMConfig" in the service program's persistent store, which
// only its owner may read or change: a stored record owned by another user,
// or that another user can write, is refused and reads as none.

#include <stdint.h>

#include "plat/MBuf.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "plat/svc/AbsoluteTimer.h"
#include "vlm/DeviceRecord.h"

namespace os {
class PersistentStoreFile;
}

namespace vlm {

class VlmConfig : private plat::Timer::Callback, private plat::AbsoluteTimer::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback();
    virtual void renewDue(VlmConfig* config) = 0;
  };

  static constexpr const char* kStoreKey = "VLMConfig";
  // A stored record is a few hundred bytes; anything far larger is not one.
  static constexpr int kMaxStoredSize = 65536;

  // store: not owned, outlives the config; null: the process-wide store of
  // "zelserver-x11". Loads at once (what load raises propagates).
  explicit VlmConfig(os::PersistentStoreFile* store = nullptr);
  ~VlmConfig() override;
  VlmConfig(const VlmConfig&) = delete;
  VlmConfig& operator=(const VlmConfig&) = delete;

  // The process-wide store of the service program, made on first use.
  static os::PersistentStoreFile& defaultStore();

  // Reads the stored record; a value that is not a JSON object with "id"
  // or "deviceId" raises with isAvailable() already true.
  void load();
  // Makes the record current and stores it; a store failure is logged and
  // leaves isAvailable() as it was.
  void save(const DeviceRecord& record);
  // Makes the record in a stored-form text current and stores the text as
  // given; isAvailable() is not changed.
  void saveText(const char* text);
  // The stored-form text: "id", "pw", "renewFrom" where present, then
  // "name" (this host) and "vlmUrl" (VLMHost). Secure: wiped when freed.
  static plat::MBuf<unsigned char> storedForm(const DeviceRecord& record);
  // Deletes the stored record; the fields stay in memory but cannot be read.
  void remove();

  bool isAvailable() const { return available_; }
  // Raise "vlm config is not available" without an enrolment. The caller
  // zeroes the password's copy when done with it (assign(nullptr)).
  plat::String deviceId() const;
  plat::String password() const;
  // The parsed renewFrom, else now (the timers' wall clock).
  int64_t renewalTime() const;
  // Raise "vlm config is not available" without an enrolment.
  void startRenewTimer();
  void startRetryTimer(int ms);
  void setCallback(Callback* callback) { callback_ = callback; }
  Callback* callback() const { return callback_; }

  // For the owner's status and the tests.
  const DeviceRecord& record() const { return record_; }
  bool renewTimerArmed() const { return renewTimer_.isArmed(); }
  bool retryTimerRunning() const { return retryTimer_.isRunning(); }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void absoluteTimerFired(plat::AbsoluteTimer* timer) override;
  void checkAvailable() const;
  // The stored value, after the owner and mode checks; false when there is
  // none or it is refused (logged).
  bool readStored(plat::MBuf<unsigned char>& value);
  void store(const plat::MBuf<unsigned char>& text);

  os::PersistentStoreFile* store_;  // not owned
  bool available_ = false;
  DeviceRecord record_;
  plat::Timer retryTimer_;
  plat::AbsoluteTimer renewTimer_;
  Callback* callback_ = nullptr;  // not owned
};

}  // namespace vlm
