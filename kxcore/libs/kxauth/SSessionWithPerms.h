#pragma once

#include "kxauth/Permissions.h"
#include "kxauth/SSession.h"
#include "plat/String.h"

namespace kxauth {

// A session that carries what the viewer may do.
class SSessionWithPerms : public SSession {
 public:
  // Told after the session's permissions were replaced.
  class Callback {
   public:
    virtual void permissionsChanged(SSessionWithPerms& session, const Permissions& previous) = 0;

   protected:
    ~Callback() = default;
  };

  SSessionWithPerms();
  ~SSessionWithPerms() override;

  // Some letter is granted.
  bool grantsAccess() const override;
  // The base merge; a session with permissions restricts these to its own
  // (a later step of a chain never adds rights), passes on the guest flag
  // and is marked merged.
  void merge(const SSession& other) override;
  // The name, or the localised "(anonymous)".
  const char* displayName() const override;
  // The transfer form: u32 name length (at most 1024) and name, u8 length
  // and permission text, u8 guest, u8 text count and per text u8 length and
  // bytes. readFrom appends the texts and repairs their UTF-8.
  void readFrom(rdr::InStream& is) override;
  // Refuses (plat::Exception) a session the form cannot carry whole: a name
  // over 1024 bytes or more than 255 texts. Texts are cut to 255 bytes; a
  // longer permission text is written in its canonical form.
  void writeTo(rdr::OutStream& os) override;

  // Replaces the permissions and tells the callback with the old ones.
  void setPermissions(const Permissions& p);
  // kGranted when the session may hear the desktop's audio.
  uint32_t audioPermission() const { return permissions.value('l'); }

  static constexpr int kMaxNameLength = 1024;
  static constexpr int kMaxTexts = 255;

  // The class of user the verifier set; null when none.
  plat::String role;
  bool guest = false;
  // Set after this session was merged into another.
  bool merged = false;
  // Set once another server process has taken over the connection.
  bool transferredOut = false;
  Permissions permissions;
  Callback* callback = nullptr;  // not owned; may be null
};

// Makes the session of a connection that needs no authentication.
class SSessionNoneFactory {
 public:
  // A new session (owned by the caller); text: the text it carries, or null.
  virtual SSession* create(const char* text) = 0;
  virtual ~SSessionNoneFactory() = default;
};

// Anonymous sessions: empty name, the standard permissions "d".
class SSessionAnonFactory : public SSessionNoneFactory {
 public:
  SSession* create(const char* text) override;
  // The process-wide instance.
  static SSessionAnonFactory& instance();
};

}  // namespace kxauth
