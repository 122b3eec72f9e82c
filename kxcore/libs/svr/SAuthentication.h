#pragma once

#include <cstdint>

#include "kxauth/SAuthFlows.h"
#include "plat/String.h"

namespace plat {
class Configuration;
}

namespace svr {

// Authentication texts ("," between alternative flows, "+" between the
// steps of one, "None" alone for no authentication), the process-wide table
// of the method names that features declare available, and the catalogue
// of named schemes for option editors. Main thread only.
class SAuthentication {
 public:
  using MethodsListener = void (*)();

  // Enters (or renumbers) or removes a name, then tells every listener.
  static void setMethodAvailable(const char* name, uint32_t methodNumber, bool available);
  static void addMethodsListener(MethodsListener listener);
  // The number of an available name (case-sensitive), 0 when absent.
  static uint32_t methodNumber(const char* name);

  // The flows of an Authentication text. Names that are not available drop
  // their whole flow, or with strict raise plat::Exception "Unknown auth
  // method \"<name>\"".
  static kxauth::SAuthFlows parseChains(const char* text, bool strict);
  static plat::String formatChains(const kxauth::SAuthFlows& flows);
  // The text has a "None" alternative.
  static bool allowsNone(const char* text);
  // A step of text (else of otherText, when given) is methodText.
  static bool mentionsMethod(const char* methodText, const char* text, const char* otherText);
  // The configuration's Authentication has a step of method 1.
  static bool hasUserPasswdFlow(const plat::Configuration& config);

  static constexpr int kSchemeCustom = 11;
  // The catalogue text of 0 to 10, else a copy of customText.
  static plat::String schemeText(int index, const char* customText);
  static plat::String schemeName(int index);
  static plat::String schemeDescription(int index);
  // The index of the catalogue text that matches ignoring case, else 11.
  static int schemeIndex(const char* text);
  // 11 unless SecurityTypes is "<auto>"; else that of its Authentication.
  static int schemeIndex(const plat::Configuration& config);
  static const char* systemName() { return "Linux"; }
};

}  // namespace svr
