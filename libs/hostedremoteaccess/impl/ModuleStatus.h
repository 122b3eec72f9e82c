#pragma once

// What the cloud modules share for their status: texts in the current
// locale, the core's UI locale, and the parents of the nodes they write.

#include <string>

#include "loc/LocaleSetter.h"

namespace score {
class SModuleMgr;
class StatusDb;
}  // namespace score

namespace hostedremoteaccess::impl {

// The text of key.
std::string localText(const char* key);
// The format of key ("_fmt") filled with one text.
std::string localFormat(const char* key, const char* arg);

// The parents of path made without an owner where missing, so that other
// modules' nodes below them stay when one module withdraws its own.
void ensureStatusParents(score::StatusDb* db, const char* path);

// The locale the core's UI program asked for, while this lives.
class CoreLocale {
 public:
  explicit CoreLocale(score::SModuleMgr* core);

 private:
  loc::LocaleSetter setter_;
};

}  // namespace hostedremoteaccess::impl
