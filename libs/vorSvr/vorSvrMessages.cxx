#include "loc/BuiltInTable.h"
#include "vorSvr/VorSvrManager.h"

namespace vorSvr {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"zelserver_usage_commands_list", "Befehle:", "Comandos:", "Commandes :", "Commands:",
     "Comandos:"},
    {"zelserver_usage_modes_list", "Modus:", "Modo:", "Mode :", "Mode:", "Modo:"},
    {"zelserver_usage_service_mode",
     "BEFEHL gilt für Kovalt Server im Dienstmodus; Standard ist Kovalt Server im "
     "Benutzermodus.",
     "COMANDO se aplica a Kovalt Server en modo de servicio; el valor predeterminado es Kovalt "
     "Server en modo de usuario.",
     "COMMANDE s'applique à Kovalt Server en mode service ; par défaut, Kovalt Server en mode "
     "utilisateur.",
     "COMMAND applies to Kovalt Server in Service Mode; the default is Kovalt Server in User "
     "Mode.",
     "COMANDO se aplica ao Kovalt Server no modo de serviço; o padrão é o Kovalt Server no modo "
     "de usuário."},
    {"zelserver_usage_virtual_mode", "BEFEHL gilt für Kovalt Server im virtuellen Modus.",
     "COMANDO se aplica a Kovalt Server en modo virtual.",
     "COMMANDE s'applique à Kovalt Server en mode virtuel.",
     "COMMAND applies to Kovalt Server in Virtual Mode.",
     "COMANDO se aplica ao Kovalt Server no modo virtual."},
};

loc::BuiltInTableOnce gTable;

}  // namespace

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace vorSvr
