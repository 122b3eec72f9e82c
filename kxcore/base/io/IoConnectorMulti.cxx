/*
 * Runs its connectors as a staggered race and is itself the callback of each. index_ drives the
 * starts and failures_ decides when the whole race is lost.
 */
#include "io/IoConnectorMulti.h"

#include "io/Io.h"
#include "plat/Exception.h"

namespace io {

IoConnectorMulti::IoConnectorMulti(int staggerMs) : staggerMs_(staggerMs), staggerTimer_(this) {}

IoConnectorMulti::~IoConnectorMulti() {
  staggerTimer_.stop();
  ics.clear();
}

void IoConnectorMulti::add(std::unique_ptr<IoConnector> connector) {
  ics.push_back(std::move(connector));
}

void IoConnectorMulti::start(IoConnected* cb_) {
  PLAT_ASSERT(!ics.empty());
  PLAT_ASSERT(!cb);
  PLAT_ASSERT(cb_);
  cb = cb_;
  startNext();
}

// With three connectors and a delay of 250, the second starts after 250 ms, or at 100 ms if the
// first fails then. The last one arms no timer, having no successor.
void IoConnectorMulti::startNext() {
  int i = ++index_;
  ics[static_cast<size_t>(i)]->start(this);
  if (staggerMs_ >= 0 && static_cast<size_t>(i) + 1 < ics.size()) staggerTimer_.start(staggerMs_);
}

bool IoConnectorMulti::handleTimeout(plat::Timer*) {
  if (static_cast<size_t>(index_) + 1 < ics.size()) startNext();
  return false;
}

void IoConnectorMulti::connected(IoConnector*, IoPtr io) {
  staggerTimer_.stop();
  // The reporting connector goes too; it touches nothing after reporting.
  ics.clear();
  cb->connected(this, std::move(io));
}

// Counts failures rather than looking at index_: if the last of three fails first, failures_ is 1
// and the two still running decide the outcome.
void IoConnectorMulti::connectFailed(IoConnector*, const plat::Exception& e) {
  failures_++;
  staggerTimer_.stop();
  if (static_cast<size_t>(index_) + 1 < ics.size()) {
    startNext();
    return;
  }
  // Attempts still running may yet connect.
  if (failures_ < static_cast<int>(ics.size())) return;
  cb->connectFailed(this, e);
}

Io* IoConnectorMulti::connect() {
  PLAT_ASSERT(!ics.empty());
  for (size_t i = 0; i + 1 < ics.size(); i++) {
    try {
      return ics[i]->connect();
    } catch (plat::Exception&) {
      // The next address may work.
    }
  }
  // Outside the try, so this failure reaches the caller.
  return ics.back()->connect();
}

}  // namespace io
