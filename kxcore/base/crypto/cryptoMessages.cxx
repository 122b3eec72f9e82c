/*
 * Holds a table of localised texts, one row per key with the German, Spanish, French, English and
 * Portuguese wording in that order, and registers it with the translation catalogues; a new row
 * must keep this column order, since the columns carry no language mark.
 */
#include "crypto/cryptoMessages.h"

#include "loc/BuiltInTable.h"

namespace crypto {

namespace {

using MessageEntry = loc::BuiltInText;

// clang-format off
const MessageEntry kMessages[] = {
  {"crypto_param_rsaprivatekeyfile",
   "Datei, die den privaten RSA-Schlüssel enthält.",
   "Archivo que contiene la clave privada RSA.",
   "Fichier contenant la clé privée RSA.",
   "File containing the RSA private key.",
   "Arquivo contendo a chave RSA privada."},
  {"crypto_rsastore_generatingkey",
   "Privater Schlüssel wird generiert...",
   "Generando clave privada...",
   "Génération de la clé privée...",
   "Generating private key...",
   "Gerando chave privada..."},
  {"crypto_rsastore_generatingkeydone",
   "fertig",
   "Terminado",
   "terminé",
   "done",
   "concluído"},
};
// clang-format on

loc::BuiltInTableOnce gTable;

}  // namespace

void loadBuiltInTranslations() {
  gTable.add(kMessages);
}

}  // namespace crypto
