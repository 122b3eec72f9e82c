#include "io/BbrModel.h"

#include "io/BbrCallback.h"

namespace io {

BbrModel::BbrModel(BbrCallback* callback)
    : callback_(callback),
      bwFilter_(10),
      rtpropFilter_(11 * 10000000LL),
      minLossFilter_(4),
      maxLossFilter_(100000000),
      rtpropFilterLen_(11),
      timer_(this),
      random_(42) {}

BbrModel::~BbrModel() = default;

void BbrModel::init(int64_t, int64_t) {}
void BbrModel::update(int64_t) {}
void BbrModel::kick(int64_t) {}
bool BbrModel::onPacketSent(BbrPacketState*, int64_t, int) { return false; }
void BbrModel::onAck(const BbrRateSample&) {}
void BbrModel::onFastRecovery(int) {}
void BbrModel::onFastRecoveryRtt() {}
void BbrModel::onRecovery() {}
void BbrModel::onRto(int) {}
int BbrModel::recoveryRoundPackets() const { return 1; }
bool BbrModel::maxLoss(int64_t, double*) const { return false; }
int BbrModel::targetCwnd(double) const { return 0; }
void BbrModel::logStats() {}
bool BbrModel::handleTimeout(plat::Timer*) { return false; }

}  // namespace io
