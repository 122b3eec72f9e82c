#pragma once

#include <map>

#include "kxutil/ConfigStore.h"
#include "plat/String.h"
#include "plat/StringList.h"

namespace kxutil {

// The configuration store in parameter files. Read order, later files
// winning within a priority:
//   10: <install>/config.d/{common,common.custom,<app>},
//       <system>/config.d/{common,common.custom,<app>},
//       <user config dir>/{common,<app>}
//   30: <install>/policy.d/{common,<app>}, <system>/policy.d/{common,<app>}
// where <install> is the program's directory joined with the application's
// path component (left out when unknown), <system> "/etc/zel" and the user
// directory the one product start-up chose. Saving goes to the per-user file
// <user config dir>/<app> only.
class ConfigStoreFile : public ConfigStore {
 public:
  // Where the layers live.
  struct Dirs {
    const char* installDir;       // null: unknown
    const char* systemConfigDir;  // null: "/etc/zel"
    const char* userConfigDir;    // null: no per-user layer and nothing to save to
    const char* appName;
  };

  // The directories of the running process, as product start-up set them.
  ConfigStoreFile();
  explicit ConfigStoreFile(const Dirs& dirs);
  ~ConfigStoreFile() override;

  void load(bool includePolicy, plat::Configuration* config) override;
  void loadLayer(int priority, plat::Configuration* config) override;
  void loadPolicy(plat::Configuration* config) override;
  void saveConfiguration(const plat::Configuration& config,
                         const plat::Configuration& reference) override;
  void saveParameter(const plat::ConfigParameter& parameter) override;
  void removeParameter(const plat::ConfigParameter& parameter) override;
  // A dangling link counts as a file.
  bool userFileExists() override;

  // Appends dir's "common", with withCustom its "common.custom", and the
  // file named after the application to the list of priority.
  void addLayer(int priority, const char* dir, bool withCustom);

  const std::map<int, plat::StringList>& getLayers() const { return layers_; }
  // Null when there is no per-user directory.
  const char* getUserFile() const { return userFile_.get(); }

 private:
  void registerLayers(const Dirs& dirs);
  const char* userFile() const;

  std::map<int, plat::StringList> layers_;
  plat::String appName_;
  plat::String userFile_;
};

}  // namespace kxutil
