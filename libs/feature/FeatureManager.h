#pragma once

#include <vector>

#include "plat/NonCopyable.h"

namespace feature {

class Feature;

// The ordered registry of a program's features; owns them. Main thread only.
class FeatureManager : plat::NonCopyable {
 public:
  using List = std::vector<Feature*>;

  FeatureManager() = default;
  // Deletes the features still registered, last registered first.
  virtual ~FeatureManager();

  // Logs "Cannot enable unknown feature: %s" when no feature has that name
  // (compared exactly).
  virtual void enableFeature(const char* name, bool on);

  // Called by the feature constructor and destructor.
  void registerFeature(Feature* feature, bool add);
  void enableAll(bool on);
  Feature* findFeature(const char* name) const;
  List::const_iterator findByName(const char* name) const;
  List::const_iterator findByPointer(const Feature* feature) const;

  const List& features() const { return features_; }

 protected:
  List features_;  // owned; creation order
};

}  // namespace feature
