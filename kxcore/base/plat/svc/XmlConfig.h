#pragma once

// XML parameter files: a self-describing list of typed parameters with their
// descriptions, flags, ranges, options and values per priority, under a
// "config" element:
//   <?xml version="1.0"?>
//   <config>
//   <int    name="Port"
//           description="..."
//           advanced="false"
//           min="0"
//           max="65535">
//       <value data="5900" priority="0"/>
//   </int>
//   </config>

#include "plat/String.h"

namespace plat {

class Configuration;
class XmlParamFilter;

class XmlConfig {
 public:
  // Replaces the parameters of config by those the text describes, owned by
  // config and owning copies of their texts. Raises plat::Exception
  // "XML error %i:%i %s" for any parse outcome but success (warnings
  // included, and a text without a "config" element), and "Incompatible XML
  // config" for an element lacking its name, description or values, or of
  // another type than bool, int, enum, string, s64 and binary; parameters
  // made before the error stay. filter (not owned, may be null) can skip
  // parameters.
  static void read(Configuration& config, const char* text, XmlParamFilter* filter);

  // The XML parameter file of config and its descendants, sorted by name
  // without regard to case. Internal parameters ('_') only with
  // includeInternal; with useKeys a parameter that has a localisation key is
  // written with it ("locDesc") instead of its description.
  static String write(const Configuration& config, bool includeInternal, bool useKeys,
                      XmlParamFilter* filter);
};

}  // namespace plat
