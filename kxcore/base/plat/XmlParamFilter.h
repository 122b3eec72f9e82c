#pragma once

namespace plat {

// Decides which parameters an XML parameter file may create (plat::XmlConfig::read) or list
// (plat::XmlConfig::write).
class XmlParamFilter {
 public:
  // advanced: the parameter's advanced flag as declared.
  virtual bool accept(const char* name, const char* typeName, bool advanced) = 0;
  virtual ~XmlParamFilter() = default;
};

}  // namespace plat
