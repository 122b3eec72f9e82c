#pragma once

// A named set of parameters with child configurations and aliases. The
// process-wide "Global" configuration receives every parameter declared
// without one of its own. Configurations are used on the main thread only.

#include <stdio.h>

#include <deque>
#include <vector>

#include "plat/ConfigParameter.h"
#include "plat/ParameterAlias.h"
#include "plat/SharedPtr.h"
#include "plat/StrMap.h"
#include "plat/String.h"

namespace plat {

class DString;

class Configuration {
 public:
  // Shows help and ends the process: mode 0 plain help, 1 advanced help,
  // 2 the XML listing.
  using UsageFn = void (*)(int mode, Configuration* config);

  // Walks the parameters, newest first within a configuration; a recursive
  // walk then takes the descendants breadth-first.
  class ParamIter {
   public:
    ParamIter(const Configuration* config, bool recursive);
    ConfigParameter* param() const { return current_; }
    explicit operator bool() const { return current_ != nullptr; }
    void next();

   private:
    void settle();

    std::deque<const Configuration*> queue_;  // not owned
    ConfigParameter* current_;                // not owned
    bool recursive_;
  };

  // A set of name=value texts whose alias names canonicalize rewrites.
  class CanonicalizeCallback {
   public:
    virtual ~CanonicalizeCallback() = default;
    // A copy of the value when the name is present.
    virtual bool lookup(const char* name, String& value) = 0;
    virtual void set(const char* name, const char* value) = 0;
    virtual void remove(const char* name) = 0;
  };

  // Made on first use and destroyed at exit, after the parameters declared
  // into it.
  static Configuration* global();

  // descriptionKey: localisation key of the help title, not owned, or null.
  explicit Configuration(const char* name, const char* descriptionKey = nullptr);
  // A flat copy: clones of every parameter of other and its descendants,
  // with their values, owned by the copy; other's aliases are shared.
  Configuration(const Configuration& other);
  Configuration& operator=(const Configuration&) = delete;
  // Lets go of the owned parameters; listed parameters that are not owned,
  // children and alias objects are left alone.
  ~Configuration();

  const char* getName() const { return name_.str(); }
  const char* getDescriptionKey() const { return descriptionKey_; }
  ConfigParameter* firstParam() const { return params_; }
  const std::vector<Configuration*>& getChildren() const { return children_; }

  // Lets go of every owned parameter and empties the list; declared
  // parameters listed here stay alive, unlisted.
  void clearParams();
  // child: not owned. attach appends it once; detach removes it.
  void setChild(Configuration* child, bool attach);
  // Takes ownership of a parameter (it stays listed where it was made).
  void addOwned(ConfigParameter* parameter);

  // New parameters described by a localisation key, owned by this.
  BoolParameter* addBool(const char* name, const char* locDesc, bool defaultValue,
                         bool advanced = false, const char* flags = nullptr);
  IntParameter* addInt(const char* name, const char* locDesc, int defaultValue,
                       bool advanced = false, int minValue = INT_MIN, int maxValue = INT_MAX,
                       const char* flags = nullptr);
  StringParameter* addString(const char* name, const char* locDesc, const char* defaultValue,
                             bool advanced = false, const char* flags = nullptr);
  EnumParameter* addEnum(const char* name, const char* locDesc, const char* defaultName,
                         const char* const* options, bool advanced = false,
                         const char* flags = nullptr);
  BinaryParameter* addBinary(const char* name, const char* locDesc, int defaultLength,
                             const void* defaultBytes, bool advanced = false,
                             const char* flags = nullptr);
  S64Parameter* addS64(const char* name, const char* locDesc, int64_t defaultValue,
                       bool advanced = false, const char* flags = nullptr);

  // For each parameter of source: copies its values into the same-named one
  // here, or (createMissing) owns a clone of it.
  void merge(const Configuration& source, bool createMissing, bool recursive);

  // alias: not owned. Enters or replaces.
  void addAlias(const char* name, ParameterAlias* alias);
  const StrCaseKeyMap<ParameterAlias*>& getAliases() const { return aliases_; }
  // Enters every alias of other whose name is not here yet.
  void copyAliasesFrom(const Configuration& other);

  // The first parameter whose name matches in any case; then (recursive)
  // depth-first through the children.
  ConfigParameter* findParam(const char* name, bool recursive = true) const;
  // Missing: plat::Exception "Parameter %s not found"; of another class:
  // plat::AssertionFail "p", raised.
  BoolParameter* getBoolParam(const char* name) const;
  IntParameter* getIntParam(const char* name) const;
  StringParameter* getStringParam(const char* name) const;
  EnumParameter* getEnumParam(const char* name) const;
  BinaryParameter* getBinaryParam(const char* name) const;
  S64Parameter* getS64Param(const char* name) const;
  // The bool's value in force, or defaultValue when the lookup fails.
  bool getBool(const char* name, bool defaultValue) const;

  // Through an alias, else this configuration's parameter, else the first
  // child that accepts. False when nothing knows the name or it refused.
  bool setParam(const char* name, const char* value, int priority);
  bool setParam(const char* name, int nameLen, const char* value, int priority);

  // Command line. An argument list is argv[0..argc-1], all of them settings
  // candidates (leave the program name out).
  // "-Name", "--Name", "-Name=v", "--Name=v" and "Name=v".
  bool setParamFromArg(const char* arg, int priority);
  // One argument at argv[i] (priority 10); also "-Name value", leaving i on
  // the value. The caller steps past the last argument used.
  bool processArg(int argc, const char* const* argv, int& i);
  // As many settings as possible from i on. Stops (true) at the first
  // argument no parameter takes; a help switch there calls usage instead and
  // gives false.
  bool processArgs(int argc, const char* const* argv, int& i, UsageFn usage);
  // Every argument must be a setting; the first that is not raises
  // plat::Exception "Bad argument '%S'." (and "  Run with -help for usage."
  // with a usage function), type "BadCmdLineArg".
  void parseCommandLine(int argc, const char* const* argv, UsageFn usage);
  // "-help", "--help", "-h" and "/?" in any case.
  static bool isHelpSwitch(const char* arg);
  // The system's usage function, defined by product start-up (the product
  // library, which programs that pass it link): mode 2 prints the XML
  // parameter file of config, the other modes the product information and
  // printUsage (advanced for mode 1); then the process exits with status 1.
  static void usageExit(int mode, Configuration* config);

  // A parameter file (plat/paramFile.h) into this configuration at priority.
  // Logs "Looking for %s config in %s" (110), raises the error of opening
  // the file, then logs "Reading %s config from %s" (100) and reads it.
  void readFile(const char* path, int priority);

  // Rewrites alias names of the set into their parameters' names.
  void canonicalize(CanonicalizeCallback& callback) const;

  // Comparisons of the texts of getValueStr over a recursive walk of a.
  static bool sameValues(const Configuration& a, const Configuration& b);
  static void changedNames(DString& out, const Configuration& a, const Configuration& b);
  // Sets here every parameter of source whose text differs from reference's.
  void applyChangedFrom(const Configuration& source, const Configuration& reference);
  // name -> text of every parameter holding a value at exactly priority.
  void valuesAtPriority(int priority, StrCaseMap& out) const;

  // "  Name           - description (default=value)" entries, wrapped.
  void printHelp(bool advanced, bool showDefaults, FILE* out, int lineWidth, int nameWidth) const;
  // Usage text, help and (advanced) log names and destinations on stdout.
  void printUsage(bool advanced, bool showDefaults) const;
  // "%s=%s (%s)" for every non-internal parameter, highest priority first.
  void logParamValues() const;
  // The translated explanation of the command-line forms.
  static const char* paramUsageText();

  // Parameter changes are logged while set.
  bool logChanges = true;

 private:
  friend class ConfigParameter;

  template <typename P>
  P* getTypedParam(const char* name) const;
  void help(bool advanced, bool showDefaults, FILE* out, int lineWidth, int nameWidth) const;

  String name_;
  const char* descriptionKey_;            // not owned
  ConfigParameter* params_ = nullptr;     // list head; see ConfigParameter::getNext
  std::vector<Configuration*> children_;  // not owned
  std::vector<SharedPtr<ConfigParameter> > owned_;
  StrCaseKeyMap<ParameterAlias*> aliases_;  // not owned
};

}  // namespace plat
