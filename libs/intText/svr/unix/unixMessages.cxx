#include "intText/svr/unix/unixMessages.h"

#include "kxauth/kxauthMessages.h"
#include "loc/BuiltInTable.h"

namespace intText {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"intText_itvunix_password",
     "Kennwort:", "Contraseña:", "Mot de passe :", "Password:", "Senha:"},
    {"intText_itvunix_username",
     "Benutzername:", "Nombre de usuario:", "Nom d'utilisateur :", "Username:", "Nome de usuário:"},
};

loc::BuiltInTableOnce gTable;

}  // namespace

int registerUnixMessages() {
  if (gTable.first()) {
    kxauth::registerMessages();
    loc::addBuiltInTable(kMessages);
  }
  return gTable.calls();
}

}  // namespace intText
