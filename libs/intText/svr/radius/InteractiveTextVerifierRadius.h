#pragma once

// "Radius": the interactive-text verifier that checks a viewer against
// RADIUS servers. Each connection's session asks for what is missing (the
// user name, the password, the answer to a challenge), drives its own
// RadiusClient and hands back a session on Access-Accept. As the first
// factor the viewer types the user name and gets the system account's
// session (or, with RadiusAllowNonSystemUser, one with the default
// permissions); after an earlier method it takes that method's user and
// gives an unnamed session for the earlier one to merge.
//
// Settings: RadiusServer, RadiusSecret (stored obfuscated), RadiusNasId,
// RadiusPrompt, RadiusAddress, RadiusAuthenticationProtocol, RadiusTimeout,
// RadiusNormalizeUsername, RadiusAllowNonSystemUser, RadiusRequestPackets
// and RadiusPacketInterval; read when a session is made.

#include <map>
#include <memory>

#include "intText/InteractiveTextVerifier.h"
#include "intText/svr/radius/RadiusLastServer.h"
#include "plat/StringList.h"

namespace plat {
class BinaryParameter;
class StringParameter;
}  // namespace plat

namespace intText {

class InteractiveTextVerifierRadius : public InteractiveTextVerifier {
 public:
  InteractiveTextVerifierRadius();
  // Deletes every session (stopping its client) and forgets the server.
  ~InteractiveTextVerifierRadius() override;

  // Makes conn's session, which prompts or sends the first request at once.
  // Unusable settings raise plat::Exception; then nothing is kept.
  void begin(kxauth::SConn* conn, InteractiveTextVerifierCallback* callback) override;
  void respond(kxauth::SConn* conn, kxexpr::ExpressionSet& answers) override;
  void end(kxauth::SConn* conn) override;

  // RadiusPrompt's default becomes the password prompt of the current
  // language; called once the configuration has been read.
  static void setPromptDefault();

  // The settings that the RADIUS module checks.
  static plat::StringParameter& serverParameter();
  static plat::BinaryParameter& secretParameter();
  static plat::StringParameter& nasIdParameter();
  static plat::StringParameter& addressParameter();
  // The entries of RadiusServer: split at commas, trimmed, empty ones dropped.
  static plat::StringList serverEntries();

  int sessionCount() const { return int(sessions_.size()); }

  class Session;

 private:
  // Declared before the sessions, whose clients refer to it.
  RadiusLastServer lastServer_;
  std::map<kxauth::SConn*, std::unique_ptr<Session>> sessions_;
};

}  // namespace intText
