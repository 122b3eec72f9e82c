#include "plat/Configuration.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

#include "plat/BuiltInTranslations.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogDest.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "plat/TextHooks.h"
#include "plat/impl/ParamLogText.h"
#include "plat/utf8.h"

namespace plat {

// Defined beside the log parameters; calling it links them into every
// program that has a configuration.
void linkLogParameters();

namespace {

void formatHelpText(DString& text, int lineWidth, int indent) {
  if (textHooks().formatHelpText) textHooks().formatHelpText(text, lineWidth, indent);
}

LogSrc gLog("Configuration");

const int kTranslationsLoaded = (loadBuiltInTranslations(), 0);

class BadCmdLineArg : public Exception {
 public:
  BadCmdLineArg(const char* text, const char* separator, const char* hint) noexcept
      : Exception(kFmt, "%s%s%s", text, separator, hint) {
    setType("BadCmdLineArg");
  }
};

bool sameText(const String& a, const String& b) {
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  return strcmp(a.get(), b.get()) == 0;
}

bool nameLess(const ConfigParameter* a, const ConfigParameter* b) {
  return strcasecmp(a->getName(), b->getName()) < 0;
}

bool isInternal(const ConfigParameter* p) {
  return p->getName()[0] == '_';
}

}  // namespace

// ParamIter

Configuration::ParamIter::ParamIter(const Configuration* config, bool recursive)
    : current_(nullptr), recursive_(recursive) {
  if (config) queue_.push_back(config);
  settle();
}

void Configuration::ParamIter::next() {
  if (current_) current_ = current_->getNext();
  settle();
}

void Configuration::ParamIter::settle() {
  while (!current_ && !queue_.empty()) {
    const Configuration* c = queue_.front();
    queue_.pop_front();
    if (recursive_) {
      for (Configuration* child : c->children_)
        queue_.push_back(child);
    }
    current_ = c->params_;
  }
}

// Construction and contents

Configuration* Configuration::global() {
  static Configuration globalConfig("Global", "plat_configuration_global_params");
  static bool linked = (linkLogParameters(), true);
  (void)linked;
  return &globalConfig;
}

Configuration::Configuration(const char* name, const char* descriptionKey)
    : name_(name), descriptionKey_(descriptionKey) {}

Configuration::Configuration(const Configuration& other)
    : name_(other.name_), descriptionKey_(other.descriptionKey_) {
  copyAliasesFrom(other);
  merge(other, true, true);
}

Configuration::~Configuration() {
  owned_.clear();
}

void Configuration::clearParams() {
  owned_.clear();
  params_ = nullptr;
}

void Configuration::setChild(Configuration* child, bool attach) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (attach) {
    if (it == children_.end()) children_.push_back(child);
  } else {
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
  }
}

void Configuration::addOwned(ConfigParameter* parameter) {
  owned_.emplace_back(parameter);
}

BoolParameter* Configuration::addBool(const char* name, const char* locDesc, bool defaultValue,
                                      bool advanced, const char* flags) {
  auto* p = new BoolParameter(name, LocKey(locDesc), defaultValue, advanced, this, flags);
  addOwned(p);
  return p;
}

IntParameter* Configuration::addInt(const char* name, const char* locDesc, int defaultValue,
                                    bool advanced, int minValue, int maxValue, const char* flags) {
  auto* p = new IntParameter(name, LocKey(locDesc), defaultValue, advanced, this, minValue,
                             maxValue, flags);
  addOwned(p);
  return p;
}

StringParameter* Configuration::addString(const char* name, const char* locDesc,
                                          const char* defaultValue, bool advanced,
                                          const char* flags) {
  auto* p = new StringParameter(name, LocKey(locDesc), defaultValue, advanced, this, flags);
  addOwned(p);
  return p;
}

EnumParameter* Configuration::addEnum(const char* name, const char* locDesc,
                                      const char* defaultName, const char* const* options,
                                      bool advanced, const char* flags) {
  auto* p = new EnumParameter(name, LocKey(locDesc), defaultName, options, advanced, this, flags);
  addOwned(p);
  return p;
}

BinaryParameter* Configuration::addBinary(const char* name, const char* locDesc, int defaultLength,
                                          const void* defaultBytes, bool advanced,
                                          const char* flags) {
  auto* p = new BinaryParameter(name, LocKey(locDesc), defaultLength, defaultBytes, advanced, this,
                                flags);
  addOwned(p);
  return p;
}

S64Parameter* Configuration::addS64(const char* name, const char* locDesc, int64_t defaultValue,
                                    bool advanced, const char* flags) {
  auto* p = new S64Parameter(name, LocKey(locDesc), defaultValue, advanced, this, flags);
  addOwned(p);
  return p;
}

void Configuration::merge(const Configuration& source, bool createMissing, bool recursive) {
  for (ParamIter it(&source, recursive); it; it.next()) {
    ConfigParameter* theirs = it.param();
    ConfigParameter* mine = findParam(theirs->getName(), recursive);
    if (mine) {
      mine->copyValuesFrom(*theirs);
    } else if (createMissing) {
      addOwned(theirs->clone(this));
    }
  }
}

void Configuration::addAlias(const char* name, ParameterAlias* alias) {
  auto it = aliases_.find(name);
  if (it == aliases_.end())
    aliases_.emplace(String(name), alias);
  else
    it->second = alias;
}

void Configuration::copyAliasesFrom(const Configuration& other) {
  for (const auto& entry : other.aliases_) {
    if (!aliases_.count(entry.first.get())) aliases_.emplace(entry.first, entry.second);
  }
}

// Lookup

ConfigParameter* Configuration::findParam(const char* name, bool recursive) const {
  if (!name) return nullptr;
  for (ConfigParameter* p = params_; p; p = p->getNext()) {
    if (strcasecmp(p->getName(), name) == 0) return p;
  }
  if (recursive) {
    for (Configuration* child : children_) {
      if (ConfigParameter* p = child->findParam(name, true)) return p;
    }
  }
  return nullptr;
}

template <typename P>
P* Configuration::getTypedParam(const char* name) const {
  ConfigParameter* found = findParam(name, true);
  if (!found) throw ExceptionFmt("Parameter %s not found", name ? name : "<null>");
  P* p = dynamic_cast<P*>(found);
  PLAT_ASSERT_RAISE(p);
  return p;
}

BoolParameter* Configuration::getBoolParam(const char* name) const {
  return getTypedParam<BoolParameter>(name);
}
IntParameter* Configuration::getIntParam(const char* name) const {
  return getTypedParam<IntParameter>(name);
}
StringParameter* Configuration::getStringParam(const char* name) const {
  return getTypedParam<StringParameter>(name);
}
EnumParameter* Configuration::getEnumParam(const char* name) const {
  return getTypedParam<EnumParameter>(name);
}
BinaryParameter* Configuration::getBinaryParam(const char* name) const {
  return getTypedParam<BinaryParameter>(name);
}
S64Parameter* Configuration::getS64Param(const char* name) const {
  return getTypedParam<S64Parameter>(name);
}

bool Configuration::getBool(const char* name, bool defaultValue) const {
  try {
    return getBoolParam(name)->getValue() != 0;
  } catch (Exception&) {
    return defaultValue;
  }
}

// Setting

bool Configuration::setParam(const char* name, const char* value, int priority) {
  if (!name) return false;
  auto alias = aliases_.find(name);
  if (alias != aliases_.end()) {
    StrCaseMap entries;
    bool result = alias->second->expand(name, value, entries);
    if (!result || entries.empty()) return result;
    bool any = false;
    for (const auto& entry : entries) {
      if (setParam(entry.first.get(), entry.second.get(), priority)) any = true;
    }
    return any;
  }
  for (ConfigParameter* p = params_; p; p = p->getNext()) {
    if (strcasecmp(p->getName(), name) == 0) return p->setParam(value, priority);
  }
  for (Configuration* child : children_) {
    if (child->setParam(name, value, priority)) return true;
  }
  return false;
}

bool Configuration::setParam(const char* name, int nameLen, const char* value, int priority) {
  String copy(name, nameLen);
  return setParam(copy.get(), value, priority);
}

bool Configuration::setParamFromArg(const char* arg, int priority) {
  if (!arg) return false;
  const char* rest = arg;
  if (*rest == '-') {
    rest++;
    if (*rest == '-') rest++;
  } else if (!strchr(rest, '=')) {
    return false;
  }
  const char* eq = strchr(rest, '=');
  if (!eq) return setParam(rest, nullptr, priority);
  return setParam(rest, static_cast<int>(eq - rest), eq + 1, priority);
}

bool Configuration::processArg(int argc, const char* const* argv, int& i) {
  if (i < 0 || i >= argc) return false;
  const char* arg = argv[i];
  if (setParamFromArg(arg, kPriorityPreference)) return true;
  if (arg && arg[0] == '-' && i + 1 < argc && setParam(arg + 1, argv[i + 1], kPriorityPreference)) {
    i++;
    return true;
  }
  return false;
}

bool Configuration::processArgs(int argc, const char* const* argv, int& i, UsageFn usage) {
  while (i < argc) {
    const char* arg = argv[i];
    if (setParamFromArg(arg, kPriorityPreference)) {
      i++;
    } else if (arg && arg[0] == '-' && i + 1 < argc &&
               setParam(arg + 1, argv[i + 1], kPriorityPreference)) {
      i += 2;
    } else {
      break;
    }
  }
  if (i >= argc) return true;
  if (usage && isHelpSwitch(argv[i])) {
    int mode = 0;
    if (i + 1 < argc && argv[i + 1]) {
      if (strcasecmp(argv[i + 1], "all") == 0)
        mode = 1;
      else if (strcasecmp(argv[i + 1], "xml") == 0)
        mode = 2;
    }
    usage(mode, this);
    return false;
  }
  return true;
}

void Configuration::parseCommandLine(int argc, const char* const* argv, UsageFn usage) {
  int i = 0;
  processArgs(argc, argv, i, usage);
  if (i >= argc) return;
  String text;
  const char* format = translateText("plat_bad_argument", __FILE__, __LINE__, true);
  if (textHooks().formatText)
    textHooks().formatText(text, format, argv[i]);
  else
    text = String::adopt(strFormat("Bad argument '%s'.", argv[i]));
  if (usage)
    throw BadCmdLineArg(text.str(), "  ", translateText("plat_run_with_help", __FILE__, __LINE__));
  throw BadCmdLineArg(text.str(), "", "");
}

bool Configuration::isHelpSwitch(const char* arg) {
  if (!arg) return false;
  return strcasecmp(arg, "-help") == 0 || strcasecmp(arg, "--help") == 0 ||
         strcasecmp(arg, "-h") == 0 || strcmp(arg, "/?") == 0;
}

void Configuration::canonicalize(CanonicalizeCallback& callback) const {
  for (const auto& entry : aliases_) {
    const char* aliasName = entry.first.get();
    String value;
    if (!callback.lookup(aliasName, value)) continue;
    StrCaseMap targets;
    if (entry.second->expand(aliasName, value.get(), targets)) {
      for (const auto& target : targets) {
        String present;
        if (!callback.lookup(target.first.get(), present))
          callback.set(target.first.get(), target.second.get());
      }
    }
    callback.remove(aliasName);
  }
  for (Configuration* child : children_)
    child->canonicalize(callback);
}

// Comparison and collection

bool Configuration::sameValues(const Configuration& a, const Configuration& b) {
  for (ParamIter it(&a, true); it; it.next()) {
    ConfigParameter* other = b.findParam(it.param()->getName(), true);
    if (!other || !sameText(it.param()->getValueStr(), other->getValueStr())) return false;
  }
  return true;
}

void Configuration::changedNames(DString& out, const Configuration& a, const Configuration& b) {
  for (ParamIter it(&a, true); it; it.next()) {
    ConfigParameter* other = b.findParam(it.param()->getName(), true);
    if (!other || sameText(it.param()->getValueStr(), other->getValueStr())) continue;
    if (!out.empty()) out += ',';
    out += it.param()->getName();
  }
}

void Configuration::applyChangedFrom(const Configuration& source, const Configuration& reference) {
  for (ParamIter it(&source, true); it; it.next()) {
    ConfigParameter* p = it.param();
    ConfigParameter* ref = reference.findParam(p->getName(), true);
    if (!ref) continue;
    String text = p->getValueStr();
    if (sameText(text, ref->getValueStr())) continue;
    setParam(p->getName(), text.get(), p->getPriority());
  }
}

void Configuration::valuesAtPriority(int priority, StrCaseMap& out) const {
  for (ParamIter it(this, true); it; it.next()) {
    ConfigParameter* p = it.param();
    if (p->hasValueAt(priority)) out.set(p->getName(), p->getValueStrAt(priority).get());
  }
}

// Listing

void Configuration::printHelp(bool advanced, bool showDefaults, FILE* out, int lineWidth,
                              int nameWidth) const {
  help(advanced, showDefaults, out, lineWidth, nameWidth);
  for (Configuration* child : children_)
    child->printHelp(advanced, showDefaults, out, lineWidth, nameWidth);
}

void Configuration::help(bool advanced, bool showDefaults, FILE* out, int lineWidth,
                         int nameWidth) const {
  if (descriptionKey_)
    fprintf(out, "%s:\n", translateText(descriptionKey_, __FILE__, __LINE__));
  else
    fprintf(out, "%s Parameters:\n", getName());

  std::vector<ConfigParameter*> shown;
  for (ConfigParameter* p = params_; p; p = p->getNext()) {
    if (isInternal(p) || (!advanced && p->isAdvanced())) continue;
    shown.push_back(p);
  }
  std::stable_sort(shown.begin(), shown.end(), nameLess);

  const int indent = nameWidth + 5;
  for (ConfigParameter* p : shown) {
    const char* description = p->getDescription();
    DString entry;
    entry.appendf("  %-*s - %s", nameWidth, p->getName(), description ? description : "");
    formatHelpText(entry, lineWidth, indent);
    if (showDefaults && !dynamic_cast<BinaryParameter*>(p)) {
      DString def;
      def.appendf("(%s=%s)", translateText("plat_configuration_help_default", __FILE__, __LINE__),
                  p->getValueStr().str());
      const char* lastLine = strrchr(entry.str(), '\n');
      lastLine = lastLine ? lastLine + 1 : entry.str();
      int width = textHooks().userDisplayWidth ? textHooks().userDisplayWidth(def.str())
                                               : utf8DisplayWidth(def.str());
      if (strLen(lastLine) + width < lineWidth)
        entry.appendf(" %s", def.str());
      else
        entry.appendf("%-*c%s", indent + 1, '\n', def.str());
      formatHelpText(entry, lineWidth, indent);
    }
    fprintf(out, "%s\n", entry.str());
  }
}

void Configuration::printUsage(bool advanced, bool showDefaults) const {
  DString usage(paramUsageText());
  formatHelpText(usage, 79, 0);
  printf("%s\n\n", usage.str());
  printHelp(advanced, showDefaults, stdout, 79, 14);
  if (advanced) {
    printf("\n%s\n", translateText("plat_configuration_log_names_title", __FILE__, __LINE__));
    fflush(stdout);
    printLogNames(79, stdout);
    printf("\n%s\n", translateText("plat_configuration_log_dests_title", __FILE__, __LINE__));
    fflush(stdout);
    printLogDests(stdout);
  }
  fflush(stdout);
}

void Configuration::logParamValues() const {
  std::vector<ConfigParameter*> params;
  for (ParamIter it(this, true); it; it.next()) {
    if (!isInternal(it.param())) params.push_back(it.param());
  }
  std::stable_sort(params.begin(), params.end(), [](ConfigParameter* a, ConfigParameter* b) {
    int pa = a->getPriority();
    int pb = b->getPriority();
    if (pa != pb) return pa > pb;
    return nameLess(a, b);
  });
  for (ConfigParameter* p : params) {
    const int priority = p->getPriority();
    char label[64] = "";
    if (priority > kPriorityPolicy - 1)
      strCopySafe(label,
                  p->hasValueAt(kPriorityPreference) ? "Policy overriding preference" : "Policy",
                  sizeof(label));
    else if (priority == kPriorityPreference)
      strCopySafe(label, "Preference", sizeof(label));
    else if (priority == kPriorityDefault)
      strCopySafe(label, "Default", sizeof(label));
    else
      strCatFmt64(label, "Priority %d", priority);
    gLog.writef(priority <= 0 ? 100 : 30, "%s=%s (%s)", p->getName(),
                loggedValueAt(*p, priority).str(), label);
  }
}

const char* Configuration::paramUsageText() {
  return translateText("plat_configuration_param_usage", __FILE__, __LINE__);
}

}  // namespace plat
