#include "crypto/cryptoMessages.h"

#include <atomic>

#include "loc/Localize.h"

namespace crypto {

namespace {

struct MessageEntry {
  const char* key;
  const char* de;
  const char* es;
  const char* fr;
  const char* en;
  const char* pt;
};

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

std::atomic<int> gCalls{0};

}  // namespace

void loadBuiltInTranslations() {
  if (gCalls.fetch_add(1) != 0) return;
  static const char* const kLanguages[] = {"de", "es", "fr", "en", "pt"};
  for (int language = 0; language < 5; language++) {
    for (const MessageEntry& e : kMessages) {
      const char* const texts[] = {e.de, e.es, e.fr, e.en, e.pt};
      loc::Localize::addBuiltIn(kLanguages[language], e.key, texts[language]);
    }
  }
}

}  // namespace crypto
