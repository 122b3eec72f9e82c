/*
 * Parses filter text into an ordered rule list, judges a peer against it and hands admitted
 * connections on. The constructor fills the list; check, mayAccept and toString walk it in that
 * order, so rule order carries meaning. check just returns an action, which goes to dispatch with
 * the connection; accept and query need the next acceptor set by then.
 */
#include "io/IpFilter.h"

#include <string>

#include "io/Io.h"
#include "io/IoAcceptor.h"
#include "io/IpInfo.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("IpFilter");

}  // namespace

int IpFilter::actionFromChar(char c) {
  switch (c) {
    case '+':
      return kAccept;
    case '-':
      return kReject;
    case '?':
      return kQuery;
    default:
      throw plat::Exception("Invalid IP filter action");
  }
}

char IpFilter::actionChar(int action) {
  switch (action) {
    case kAccept:
      return '+';
    case kQuery:
      return '?';
    default:
      return '-';
  }
}

const char* IpFilter::actionName(int action) {
  switch (action) {
    case kAccept:
      return "ACCEPT";
    case kQuery:
      return "QUERY";
    default:
      return "REJECT";
  }
}

IpFilter::IpFilter(const char* textIn) {
  std::string text = textIn ? textIn : "";
  size_t pos = 0;
  // The end of the text acts as a last comma, leaving pos at size + 1, which ends the loop. For
  // "-,+" the first piece has the empty mask and returns below, so "+" is never read.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(pos, comma - pos);
    pos = comma + 1;
    if (piece.empty()) continue;
    Rule rule;
    try {
      rule.action = actionFromChar(piece[0]);
      rule.mask = NetMask(piece.c_str() + 1);
    } catch (const plat::Exception&) {
      vlog.status("Ignoring bad IP filter '%s'", piece.c_str());
      // Fail closed: nothing after a rule we cannot read is admitted.
      rule.action = kReject;
      // The action may already be kAccept when the mask fails to parse, so both fields are
      // overwritten.
      rule.mask = NetMask();
    }
    rules_.push_back(rule);
    // A rule with the empty mask matches everything: later rules never apply.
    if (rule.mask.length() == 0) return;
  }
  if (rules_.empty() || !rules_.back().mask.isMatchAll()) rules_.push_back({kReject, NetMask()});
}

int IpFilter::check(const IpInfo& peer) const {
  int action = kReject;
  for (const Rule& rule : rules_) {
    if (rule.mask.matches(peer)) {
      action = rule.action;
      break;
    }
  }
  // Formatting the address can raise, and then the matched rule's action is not returned, even if
  // it was accept.
  try {
    const char* host = peer.getHostStr();
    vlog.debug("%s %s", actionName(action), host);
  } catch (const plat::Exception& e) {
    // A second attempt that fails again leaves check; the caller rejects.
    vlog.error("%s %s", e.message(), peer.getHostStr());
    return kReject;
  }
  return action;
}

void IpFilter::dispatch(IoPtr io, int action) {
  if (action == kReject) return;
  if (action == kQuery) io->addFlag("requiresQuery");
  PLAT_ASSERT(next_);
  next_->ioAccept(std::move(io));
}

bool IpFilter::mayAccept(int length) const {
  for (const Rule& rule : rules_) {
    int len = rule.mask.length();
    if (rule.action == kAccept || rule.action == kQuery) {
      if (len == 0 || len == length) return true;
    } else if (len == 0 || (len == length && rule.mask.isMatchAll())) {
      // A narrower reject rule is passed over, because other addresses of that length may still be
      // admitted by a later rule.
      return false;
    }
  }
  return false;
}

plat::String IpFilter::toString() const {
  std::string out;
  for (const Rule& rule : rules_) {
    if (!out.empty()) out += ',';
    out += actionChar(rule.action);
    out += rule.mask.toString().str();
  }
  return plat::String(out.c_str());
}

}  // namespace io
