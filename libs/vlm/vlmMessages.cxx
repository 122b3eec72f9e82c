#include "vlm/vlmMessages.h"

namespace vlm {

namespace {

loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"vlm_param_vlmcerts", "Der Pfad der Velmara-Zertifikatsdatei",
     "La ruta del archivo de certificados de Velmara",
     "Le chemin du fichier de certificats Velmara", "The path to the Velmara certificates file",
     "O caminho do arquivo de certificados do Velmara"},
    {"vlm_param_vlmhost", "Der Hostname des Velmara-Dienstes",
     "El nombre de host del servicio Velmara", "Le nom d'hôte du service Velmara",
     "The hostname of the Velmara Service", "O nome do host do serviço Velmara"},
};

[[maybe_unused]] const int kRegistered = registerMessages();

}  // namespace

std::span<const loc::BuiltInText> messageTable() {
  return kMessages;
}

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace vlm
