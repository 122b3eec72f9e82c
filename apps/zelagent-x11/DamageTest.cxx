#include "DamageTest.h"

#include "rfb/PixelBuffer.h"

namespace agentx11 {

DamageTest::DamageTest(DamageTestCallback* callback, rfb::PixelBuffer* pb, int periodMs)
    : callback_(callback), pb_(pb), periodMs_(periodMs), timer_(this) {}

DamageTest::~DamageTest() {
  timer_.stop();
}

void DamageTest::start() {
  pb_->grabAll();
  comparer_.setPixelBuffer(pb_);
  comparer_.syncBuffer(nullptr);
  comparer_.copyFromBuffer(rfb::Region(pb_->getRect()));
  damage_.clear();
  nonFull_ = false;
  timer_.start(periodMs_);
}

void DamageTest::stop() {
  timer_.stop();
}

void DamageTest::addDamage(const rfb::Region& damage) {
  damage_.assignUnion(damage);
  if (!damage.isEmpty() && !damage.equals(rfb::Region(pb_->getRect()))) nonFull_ = true;
}

bool DamageTest::handleTimeout(plat::Timer*) {
  pb_->grabAll();
  rfb::Region changed;
  comparer_.compareRect(pb_->getRect(), changed);
  if (changed.isEmpty()) return true;

  callback_->fetchDamage();
  const rfb::Rect& r = pb_->getRect();
  rfb::Region aligned = damage_.alignedTo(plat::Point(16, 16), r.tl);
  bool any = !damage_.isEmpty();
  bool all = changed.subtract(aligned).isEmpty();
  bool nonFull = nonFull_;
  // The callback may delete this test: nothing of it is touched after.
  callback_->damageTestResult(any, all, nonFull);
  return false;
}

}  // namespace agentx11
