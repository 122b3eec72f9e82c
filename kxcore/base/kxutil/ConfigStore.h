#pragma once

namespace plat {
class ConfigParameter;
class Configuration;
}  // namespace plat

namespace kxutil {

// Where a program's parameter files are: preferences and policy read in
// layers, and the per-user file that settings changed at run time are saved
// to. Main thread only.
class ConfigStore {
 public:
  virtual ~ConfigStore();

  // The preference layer (priority 10), then with includePolicy the policy
  // layer, into config (the Global configuration when null).
  virtual void load(bool includePolicy, plat::Configuration* config) = 0;
  // Every file registered at priority, in order. Missing files and
  // directories are skipped; any other failure raises plat::Exception
  // "Error reading %s: %s" and the later files are not read.
  virtual void loadLayer(int priority, plat::Configuration* config) = 0;
  virtual void loadPolicy(plat::Configuration* config) = 0;
  // Writes into the per-user file every parameter of config whose value
  // differs from reference's; the file is rewritten only when one did.
  virtual void saveConfiguration(const plat::Configuration& config,
                                 const plat::Configuration& reference) = 0;
  // The parameter's value in force into the per-user file.
  virtual void saveParameter(const plat::ConfigParameter& parameter) = 0;
  virtual void removeParameter(const plat::ConfigParameter& parameter) = 0;
  virtual bool userFileExists() = 0;

  // The store constructed last (null before the first); not owned.
  static ConfigStore* instance;

 protected:
  // Makes this the instance.
  ConfigStore();
};

}  // namespace kxutil
