#include "plat/svc/XmlConfig.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/XmlParamFilter.h"
#include "xml/XmlEscaper.h"
#include "xml/XmlNode.h"

namespace plat {

namespace {

Exception incompatible() {
  return Exception("Incompatible XML config");
}

// A whole decimal number within 32 bits; anything else makes the document incompatible.
int decimalAttribute(const XmlNode& e, const char* name, int absent) {
  const char* text = e.attributeValue(name);
  if (!text) return absent;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (!*text || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX) throw incompatible();
  return static_cast<int>(v);
}

// The option names of an enumeration element as a null-terminated new[] array of new[] texts,
// as an enumeration that owns its strings frees them.
const char* const* enumOptions(const XmlNode& e) {
  std::vector<const char*> names;
  int cursor = 0;
  for (XmlNode opt; !(opt = e.childNamed("opt", &cursor)).isEmpty();) {
    const char* data = opt.attributeValue("data");
    if (!data) throw incompatible();
    names.push_back(data);
  }
  const char** options = new const char*[names.size() + 1];
  for (size_t i = 0; i < names.size(); ++i)
    options[i] = strDup(names[i]);
  options[names.size()] = nullptr;
  return options;
}

const char* const kTypes[] = {"bool", "int", "enum", "string", "s64", "binary"};

// A new parameter of the element's type, linked into config, holding copies of the texts.
ConfigParameter* create(Configuration& config, const XmlNode& e, const char* type, const char* name,
                        const char* description, const char* locDesc, bool advanced) {
  // Everything is checked before any text is copied: an incompatible element leaves nothing.
  if (std::none_of(std::begin(kTypes), std::end(kTypes),
                   [type](const char* t) { return strcasecmp(t, type) == 0; }))
    throw incompatible();
  const bool isInt = strcasecmp(type, "int") == 0;
  const int minValue = isInt ? decimalAttribute(e, "min", INT_MIN) : 0;
  const int maxValue = isInt ? decimalAttribute(e, "max", INT_MAX) : 0;
  const bool isEnum = strcasecmp(type, "enum") == 0;
  const char* const* options = isEnum ? enumOptions(e) : nullptr;

  const char* n = strDup(name);
  const char* d = locDesc ? nullptr : strDup(description);
  const LocKey key(locDesc ? strDup(locDesc) : nullptr);
  if (isEnum) {
    return locDesc ? new EnumParameter(n, key, nullptr, options, advanced, &config)
                   : new EnumParameter(n, d, nullptr, options, advanced, &config);
  }
  if (isInt) {
    return locDesc ? new IntParameter(n, key, 0, advanced, &config, minValue, maxValue)
                   : new IntParameter(n, d, 0, advanced, &config, minValue, maxValue);
  }
  if (strcasecmp(type, "string") == 0) {
    return locDesc ? new StringParameter(n, key, "", advanced, &config)
                   : new StringParameter(n, d, "", advanced, &config);
  }
  if (strcasecmp(type, "bool") == 0) {
    return locDesc ? new BoolParameter(n, key, false, advanced, &config)
                   : new BoolParameter(n, d, false, advanced, &config);
  }
  if (strcasecmp(type, "binary") == 0) {
    return locDesc ? new BinaryParameter(n, key, 0, nullptr, advanced, &config)
                   : new BinaryParameter(n, d, 0, nullptr, advanced, &config);
  }
  return locDesc ? new S64Parameter(n, key, 0, advanced, &config)
                 : new S64Parameter(n, d, 0, advanced, &config);
}

std::string escaped(XmlEscaper& escaper, const char* text) {
  return escaper.escapeUtf8(text);
}

}  // namespace

void XmlConfig::read(Configuration& config, const char* text, XmlParamFilter* filter) {
  config.clearParams();
  XmlResults r;
  XmlNode top = XmlNode::parseText(text, "config", &r);
  if (r.error != XmlError::None)
    throw Exception(kFmt, "XML error %i:%i %s", r.line, r.column, xmlErrorText(r.error));

  for (int i = 0; i < top.childCount(); ++i) {
    XmlNode e = top.childAt(i);
    const char* name = e.attributeValue("name");
    const char* description = e.attributeValue("description");
    const char* locDesc = e.attributeValue("locDesc");
    const char* advancedText = e.attributeValue("advanced");
    const bool advanced = advancedText && strcasecmp(advancedText, "true") == 0;
    if (!name || (!description && !locDesc) || e.childCount("value") == 0) throw incompatible();
    if (filter && !filter->accept(name, e.name(), advanced)) continue;

    ConfigParameter* p = create(config, e, e.name(), name, description, locDesc, advanced);
    // Owned at once: from here on the configuration frees it and its texts.
    p->setOwnsStrings(true);
    config.addOwned(p);
    p->setFlags(e.attributeValue("flags"));

    int cursor = 0;
    for (XmlNode v; !(v = e.childNamed("value", &cursor)).isEmpty();) {
      const char* data = v.attributeValue("data");
      if (!data || !v.hasAttribute("priority")) throw incompatible();
      p->setParam(data, decimalAttribute(v, "priority", 0));
    }
  }
}

String XmlConfig::write(const Configuration& config, bool includeInternal, bool useKeys,
                        XmlParamFilter* filter) {
  std::vector<const ConfigParameter*> params;
  for (Configuration::ParamIter it(&config, true); it; it.next()) {
    const ConfigParameter* p = it.param();
    if (!includeInternal && p->getName()[0] == '_') continue;
    if (filter && !filter->accept(p->getName(), p->typeName(), p->advancedFlag())) continue;
    params.push_back(p);
  }
  std::stable_sort(params.begin(), params.end(),
                   [](const ConfigParameter* a, const ConfigParameter* b) {
                     return strcasecmp(a->getName(), b->getName()) < 0;
                   });

  XmlEscaper escaper;
  DString out("<?xml version=\"1.0\"?>\n<config>\n");
  for (const ConfigParameter* p : params) {
    const bool keyed = useKeys && p->getLocDesc();
    const std::string name = escaped(escaper, p->getName());
    const std::string description = escaped(escaper, keyed ? p->getLocDesc() : p->getDescription());
    out.appendf("<%-6s name=\"%s\"\n        %s=\"%s\"\n        advanced=\"%s\"", p->typeName(),
                name.c_str(), keyed ? "locDesc" : "description", description.c_str(),
                p->advancedFlag() ? "true" : "false");
    if (!p->getFlags().empty()) {
      DString flags;
      const char* separator = "";
      for (const String& f : p->getFlags()) {
        flags.append(separator);
        flags.append(f.str());
        separator = ",";
      }
      out.appendf("\n        flags=\"%s\"", flags.str());
    }
    const auto* intParam = dynamic_cast<const IntParameter*>(p);
    if (intParam)
      out.appendf("\n        min=\"%i\"\n        max=\"%i\"", intParam->getMin(),
                  intParam->getMax());
    out.append(">\n");
    for (const auto& value : p->getValuesStr()) {
      out.appendf("    <value data=\"%s\" priority=\"%i\"/>\n",
                  escaped(escaper, value.second.get()).c_str(), value.first);
    }
    if (const auto* enumParam = dynamic_cast<const EnumParameter*>(p)) {
      for (int i = 0; i < enumParam->optionCount(); ++i)
        out.appendf("    <opt data=\"%s\"/>\n",
                    escaped(escaper, enumParam->getOptions()[i]).c_str());
    }
    out.appendf("</%s>\n", p->typeName());
  }
  out.append("</config>\n");
  return String(out.str());
}

}  // namespace plat
