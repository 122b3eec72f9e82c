#pragma once

#include "plat/ParameterChangedCallback.h"
#include "plat/String.h"

namespace product {

// Keeps the product-information texts (versionLine, infoHtml, osText,
// infoText) in the language of the Locale parameter: every change rebuilds
// them. One per process, made by initVersionInfo.
class VersionInfoUpdater : public plat::ParameterChangedCallback {
 public:
  // docName: the documentation name in the address of the notices page, or
  // null for the build version up to its first '.'.
  explicit VersionInfoUpdater(const char* docName);

  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  // Rebuilds the texts and makes infoText the header of every log file.
  void update();

  // The address of the open-source notices page.
  plat::String noticesAddress() const;

 private:
  plat::String docName_;
};

}  // namespace product
