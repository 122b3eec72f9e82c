#pragma once

// Typed configuration parameters. Each holds one value per priority: the
// default at 0, a preference at 10 (command line, configuration files), policy
// at 30 and above; the value at the highest priority present is in force.
// Parameters are declared as static objects and link themselves into a
// configuration (Global unless one is named). They are set, read and watched
// on the main thread only; other threads read them through
// plat::ThreadSafeParamGetter.

#include <climits>
#include <cstdint>
#include <map>
#include <vector>

#include "plat/MBuf.h"
#include "plat/NonCopyable.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/StrSet.h"
#include "plat/String.h"

namespace plat {

class Configuration;

inline constexpr int kPriorityDefault = 0;
inline constexpr int kPriorityPreference = 10;
inline constexpr int kPriorityPolicy = 30;  // the lowest policy priority

// Marks a description argument as a localisation key rather than English
// text: BoolParameter p("Name", LocKey("lib_param_name"), false).
struct LocKey {
  explicit constexpr LocKey(const char* k) : key(k) {}
  const char* key;
};

class ConfigParameter : NonCopyable {
 public:
  // Frees the values and, with ownsStrings, the texts. Neither notifies nor
  // unlinks from the configuration's list.
  virtual ~ConfigParameter();

  // Sets the value from text by the type's rules; false when refused.
  virtual bool setParam(const char* text, int priority) = 0;
  // Removes the value at exactly that priority (never the default).
  virtual void unset(int priority, bool notify) = 0;
  // From an integer; false for the text types and out-of-range numbers.
  virtual bool setValue(int value, int priority) = 0;
  // The value in force as text.
  virtual String getValueStr() const = 0;
  // The value in force as an integer (0 for the text types).
  virtual int getValue() const = 0;
  // The largest priority present.
  virtual int getPriority() const = 0;
  virtual bool hasValueAt(int priority) const = 0;
  // The value at exactly that priority as text, or null ("<binary>" for a
  // binary parameter, so logs never show one).
  virtual String getValueStrAt(int priority) const = 0;
  // Every stored value as text, binary ones in hexadecimal.
  virtual std::map<int, String> getValuesStr() const = 0;
  virtual const char* typeName() const = 0;
  // Same class, texts, flags, range, options and values, linked into config
  // (not null); no callbacks.
  virtual ConfigParameter* clone(Configuration* config) const = 0;
  // "%d" of i; an enumeration gives option i's name.
  virtual String optionName(int i) const;

  const char* getName() const { return name_; }
  // The English description, else the translation of the key.
  const char* getDescription() const;
  // The raw texts as declared (either may be null, not both).
  const char* getDescriptionText() const { return description_; }
  const char* getLocDesc() const { return locDesc_; }
  // The advanced flag, or true for every binary parameter (help listings).
  bool isAdvanced() const;
  // The flag as declared (XML listings).
  bool advancedFlag() const { return advanced_; }

  // Adds the comma-separated flags of text.
  void setFlags(const char* text);
  bool hasFlag(const char* flag) const;
  const StrSet& getFlags() const { return flags_; }

  // callback: not owned; must remove itself before it goes away.
  void addCallback(ParameterChangedCallback* callback);
  void removeCallback(ParameterChangedCallback* callback);

  // Makes this hold other's values (as text, so only the text forms must
  // agree): unsets what other lacks, then sets each of other's values.
  void copyValuesFrom(const ConfigParameter& other);
  // Removes every value above the default; false (nothing done) when only
  // the default is there. With notify, callbacks hear priority 0 once.
  bool unsetAll(bool notify);
  // Tells the callbacks (priority 0) when only the default is there.
  void notifyIfDefault();
  String getDefaultValueStr() const;

  Configuration* getConfiguration() const { return configuration_; }
  // The next (older) parameter of the same configuration's list.
  ConfigParameter* getNext() const { return next_; }

  // With ownsStrings the parameter frees name, description, key and an
  // enumeration's options (each allocated with new[]) when destroyed. For
  // parameters made from documents, whose texts were copied.
  bool ownsStrings() const { return ownsStrings_; }
  void setOwnsStrings(bool owns) { ownsStrings_ = owns; }

 protected:
  // Links the parameter at the front of config's list (Global when null).
  ConfigParameter(const char* name, const char* description, const char* locDesc, bool advanced,
                  Configuration* config);

  // For clone: the declaration of source (texts shared, or copied when
  // owned), linked at the front of config's list; no callbacks.
  ConfigParameter(const ConfigParameter& source, Configuration* config);

  void notifyCallbacks(int priority);
  bool logChanges() const;

 private:
  friend class Configuration;

  Configuration* configuration_;  // not owned; lists this parameter
  ConfigParameter* next_;         // not owned; next in configuration_'s list
  const char* name_;              // owned only with ownsStrings_
  const char* description_;       // the same
  const char* locDesc_;           // the same
  bool advanced_;
  bool ownsStrings_ = false;
  StrSet flags_;
  std::vector<ParameterChangedCallback*> callbacks_;  // not owned
};

// A parameter of one value type: bool, int, String or MBuf<unsigned char>.
template <typename T>
class TypedParameter : public ConfigParameter {
 public:
  ~TypedParameter() override;

  // The setter behind every change: refuses policy for "noPolicy", stores,
  // logs "set %s(%s) to %s, priority %d" and tells the callbacks. Setting the
  // value already stored at that priority returns true and does nothing.
  bool setTypedValue(const T& value, int priority);

  void unset(int priority, bool notify) override;
  int getPriority() const override { return values_.rbegin()->first; }
  bool hasValueAt(int priority) const override { return values_.count(priority) != 0; }
  String getValueStrAt(int priority) const override;
  std::map<int, String> getValuesStr() const override;

  // The value in force; valid until the next change.
  const T& getTypedValue() const { return values_.rbegin()->second; }

 protected:
  TypedParameter(const char* name, const char* description, const char* locDesc, bool advanced,
                 Configuration* config, const T& defaultValue);
  // For clone: also every stored value.
  TypedParameter(const TypedParameter& source, Configuration* config)
      : ConfigParameter(source, config), values_(source.values_) {}

  // Text form of a stored value, as getValuesStr gives it.
  virtual String valueText(const T& value) const = 0;
  std::map<int, T> values_;  // never without priority 0
};

extern template class TypedParameter<bool>;
extern template class TypedParameter<int>;
extern template class TypedParameter<String>;
extern template class TypedParameter<MBuf<unsigned char> >;

class BoolParameter : public TypedParameter<bool> {
 public:
  BoolParameter(const char* name, const char* description, bool defaultValue, bool advanced = false,
                Configuration* config = nullptr, const char* flags = nullptr);
  BoolParameter(const char* name, LocKey key, bool defaultValue, bool advanced = false,
                Configuration* config = nullptr, const char* flags = nullptr);

  // Null, empty, 1/on/true/yes and 0/off/false/no in any case; anything
  // else is refused and logged.
  bool setParam(const char* text, int priority) override;
  bool setValue(int value, int priority) override;
  String getValueStr() const override;
  int getValue() const override { return getTypedValue() ? 1 : 0; }
  const char* typeName() const override { return "bool"; }
  ConfigParameter* clone(Configuration* config) const override;

 protected:
  BoolParameter(const BoolParameter& source, Configuration* config)
      : TypedParameter<bool>(source, config) {}
  String valueText(const bool& value) const override;
};

class IntParameter : public TypedParameter<int> {
 public:
  IntParameter(const char* name, const char* description, int defaultValue, bool advanced = false,
               Configuration* config = nullptr, int minValue = INT_MIN, int maxValue = INT_MAX,
               const char* flags = nullptr);
  IntParameter(const char* name, LocKey key, int defaultValue, bool advanced = false,
               Configuration* config = nullptr, int minValue = INT_MIN, int maxValue = INT_MAX,
               const char* flags = nullptr);

  // C syntax with automatic base; the whole text, within min..max.
  bool setParam(const char* text, int priority) override;
  bool setValue(int value, int priority) override;
  String getValueStr() const override;
  int getValue() const override { return getTypedValue(); }
  const char* typeName() const override { return "int"; }
  ConfigParameter* clone(Configuration* config) const override;

  int getMin() const { return min_; }
  int getMax() const { return max_; }

 protected:
  IntParameter(const IntParameter& source, Configuration* config)
      : TypedParameter<int>(source, config), min_(source.min_), max_(source.max_) {}
  String valueText(const int& value) const override;

  int min_;
  int max_;
};

class EnumParameter : public IntParameter {
 public:
  // options: null-terminated array of names, not copied (static texts). The
  // default is the first option equal to defaultName in any case, else 0.
  EnumParameter(const char* name, const char* description, const char* defaultName,
                const char* const* options, bool advanced = false, Configuration* config = nullptr,
                const char* flags = nullptr);
  EnumParameter(const char* name, LocKey key, const char* defaultName, const char* const* options,
                bool advanced = false, Configuration* config = nullptr,
                const char* flags = nullptr);
  ~EnumParameter() override;

  // An option name in any case; numbers are refused.
  bool setParam(const char* text, int priority) override;
  String getValueStr() const override;
  const char* typeName() const override { return "enum"; }
  ConfigParameter* clone(Configuration* config) const override;
  String optionName(int i) const override;

  const char* const* getOptions() const { return options_; }
  int optionCount() const { return max_ + 1; }

 protected:
  EnumParameter(const EnumParameter& source, Configuration* config);
  String valueText(const int& value) const override;

 private:
  const char* const* options_;  // owned (array and texts) only with ownsStrings
};

class StringParameter : public TypedParameter<String> {
 public:
  // defaultValue must not be null.
  StringParameter(const char* name, const char* description, const char* defaultValue,
                  bool advanced = false, Configuration* config = nullptr,
                  const char* flags = nullptr);
  StringParameter(const char* name, LocKey key, const char* defaultValue, bool advanced = false,
                  Configuration* config = nullptr, const char* flags = nullptr);

  // Any valid UTF-8 text; null is refused; bad UTF-8 raises plat::BadUtf8
  // "Bad UTF-8 string for %s".
  bool setParam(const char* text, int priority) override;
  bool setValue(int value, int priority) override;
  String getValueStr() const override { return getTypedValue(); }
  int getValue() const override { return 0; }
  const char* typeName() const override { return "string"; }
  ConfigParameter* clone(Configuration* config) const override;

 protected:
  StringParameter(const StringParameter& source, Configuration* config)
      : TypedParameter<String>(source, config) {}
  String valueText(const String& value) const override { return value; }
};

// Text parsed by its reader with T::tryParse; setting checks only the
// string rules. Only plat::Point is used.
template <typename T>
class ParsableParameter : public StringParameter {
 public:
  using StringParameter::StringParameter;
  ConfigParameter* clone(Configuration* config) const override;

 protected:
  ParsableParameter(const ParsableParameter& source, Configuration* config)
      : StringParameter(source, config) {}
};

// A signed 64-bit value stored as "int64:" and 16 lower-case hexadecimal
// digits, most significant byte first.
class S64Parameter : public TypedParameter<String> {
 public:
  S64Parameter(const char* name, const char* description, int64_t defaultValue,
               bool advanced = false, Configuration* config = nullptr, const char* flags = nullptr);
  S64Parameter(const char* name, LocKey key, int64_t defaultValue, bool advanced = false,
               Configuration* config = nullptr, const char* flags = nullptr);

  // "int64:" and 16 hexadecimal digits (stored as written), or 16 digits
  // alone, read least significant byte first.
  bool setParam(const char* text, int priority) override;
  bool setValue(int value, int priority) override;
  String getValueStr() const override { return getTypedValue(); }
  int getValue() const override { return 0; }
  const char* typeName() const override { return "s64"; }
  ConfigParameter* clone(Configuration* config) const override;

  // The 64-bit forms (named apart from the virtual int ones).
  bool setValue64(int64_t value, int priority);
  int64_t getValue64() const;

  static String textOf(int64_t value);

 protected:
  S64Parameter(const S64Parameter& source, Configuration* config)
      : TypedParameter<String>(source, config) {}
  String valueText(const String& value) const override { return value; }
};

class BinaryParameter : public TypedParameter<MBuf<unsigned char> > {
 public:
  BinaryParameter(const char* name, const char* description, int defaultLength,
                  const void* defaultBytes, bool advanced = false, Configuration* config = nullptr,
                  const char* flags = nullptr);
  BinaryParameter(const char* name, LocKey key, int defaultLength, const void* defaultBytes,
                  bool advanced = false, Configuration* config = nullptr,
                  const char* flags = nullptr);

  // Hexadecimal text of even length.
  bool setParam(const char* text, int priority) override;
  bool setValue(int value, int priority) override;
  String getValueStr() const override;
  int getValue() const override { return 0; }
  String getValueStrAt(int priority) const override;
  const char* typeName() const override { return "binary"; }
  ConfigParameter* clone(Configuration* config) const override;

  // A copy of the bytes (not secure).
  bool setValue(int length, const void* bytes, int priority);
  int getValueLength() const { return getTypedValue().length(); }
  // Copies the value in force into out, which takes the value's secure
  // mark; out's array is reused when it is large enough and not much larger.
  void getValue(MBuf<unsigned char>& out) const;

 protected:
  BinaryParameter(const BinaryParameter& source, Configuration* config)
      : TypedParameter<MBuf<unsigned char> >(source, config) {}
  String valueText(const MBuf<unsigned char>& value) const override;
};

}  // namespace plat
