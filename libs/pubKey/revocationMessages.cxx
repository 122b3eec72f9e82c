#include "pubKey/revocationMessages.h"

#include "loc/Localize.h"

namespace pubKey {

namespace {

// clang-format off
const loc::BuiltInText kMessages[] = {
  {"pubKey_auth_cert_revoked",
   "Die Authentifizierung wird verweigert, da das Zertifikat widerrufen wurde",
   "Se deniega la autenticación porque el certificado ha sido revocado",
   "L'authentification est refusée car le certificat a été révoqué",
   "Authentication is denied because the certificate has been revoked",
   "A autenticação foi negada porque o certificado foi revogado"},
};
// clang-format on

loc::BuiltInTableOnce gTable;

}  // namespace

std::span<const loc::BuiltInText> revocationMessageTable() {
  return {kMessages, sizeof(kMessages) / sizeof(kMessages[0])};
}

int registerRevocationMessages() {
  if (!gTable.first()) return 0;
  loc::addBuiltInTable(kMessages);
  return int(sizeof(kMessages) / sizeof(kMessages[0]));
}

}  // namespace pubKey
