#include "score/StatusEvent.h"

#include <cstdlib>
#include <cstring>

#include "plat/Exception.h"
#include "score/Mode.h"
#include "score/StatusDbNode.h"

namespace score {

namespace {

bool strIsEmpty(const char* text) {
  return !text || !*text;
}

const char* dataValue(const StatusDbNode& node, const char* key) {
  auto it = node.data.find(plat::String(key));
  return it == node.data.end() ? nullptr : it->second.str();
}

}  // namespace

const char* StatusEvent::severityName(const StatusEvent& event) {
  switch (event.severity) {
    case kInfo:
      return "Info";
    case kWarning:
      return "Warning";
    case kError:
      return "Error";
    default:
      return "Invalid";
  }
}

void StatusEvent::setRecovery(int kind, const char* resolver, int flags) {
  recovery = kind;
  plat::String& stored = this->resolver;
  const bool differs = resolver == nullptr ? !stored.isNull()
                                           : stored.isNull() || strcmp(stored.get(), resolver) != 0;
  if (differs) stored = plat::String(resolver);
  recFlags = flags;
  if (kind == kRecoverResolver || kind == kRecoverUi) PLAT_ASSERT_RAISE(!strIsEmpty(resolver));
  if (kind == kRecoverOptions) recFlags = flags + 2 + (getMode() == kModeService ? 1 : 0);
}

StatusEvent StatusEvent::fromNode(const StatusDbNode& node) {
  StatusEvent e;
  e.name = node.name;
  if (const char* v = dataValue(node, "title")) e.title.assign(v);
  if (const char* v = dataValue(node, "description")) e.description.assign(v);
  if (const char* v = dataValue(node, "solution")) e.solution.assign(v);
  const int sev = int(node.order);
  PLAT_ASSERT_DETAIL(isValidSeverity(sev), "Out of range severity value %d", sev);
  e.severity = sev;
  if (const char* recText = dataValue(node, "recovery")) {
    const long rec = strtol(recText, nullptr, 10);
    PLAT_ASSERT_DETAIL(isValidRecovery(rec), "Out of range recovery value %d", int(rec));
    const char* flagsText = dataValue(node, "recFlags");
    int flags = flagsText ? int(strtol(flagsText, nullptr, 10)) : 0;
    // setRecovery adds the options flags again; undo what it will add.
    if (rec == kRecoverOptions) {
      e.recovery = int(rec);
      e.resolver = plat::String(dataValue(node, "resolver"));
      e.recFlags = flags;
    } else {
      e.setRecovery(int(rec), dataValue(node, "resolver"), flags);
    }
  }
  return e;
}

}  // namespace score
