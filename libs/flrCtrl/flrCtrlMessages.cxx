/*
 * Holds the feature's texts in five languages and adds them to the localisation tables. Parameters
 * and the disconnect message refer to a text by its key alone, so a key changed here must change
 * where it is used too. Each row is the key followed by the five translations, with long ones
 * split into adjacent literals that the language joins: a comma dropped between two columns would
 * merge two languages and shift the rest. Rows must stay sorted by key, so "flrCtrl_release" would
 * go between "flrCtrl_enableparam" and "flrCtrl_relinquish_control".
 */
#include "flrCtrl/flrCtrlMessages.h"

#include "loc/BuiltInTable.h"

namespace flrCtrl {

namespace {

// Shared by all calls of registerMessages, so that the table is added on the first one only.
loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"flrCtrl_allowlegacyclients",
     "Ob verbundene Benutzer mit älterer Software eine Verbindung herstellen dürfen, wenn "
     "FloorControlEnable True ist (0=nicht zulassen, 1=nur Ansicht zulassen, 2=Steuerung "
     "zulassen, wenn kein anderer Benutzer die Steuerung hat).",
     "Si se permite conectarse a los usuarios con software antiguo cuando FloorControlEnable es "
     "True (0=no permitir, 1=permitir solo ver, 2=permitir el control si ningún otro usuario lo "
     "tiene).",
     "Autoriser ou non la connexion des utilisateurs utilisant un logiciel ancien lorsque "
     "FloorControlEnable est True (0=refuser, 1=autoriser l'affichage seul, 2=autoriser le "
     "contrôle si aucun autre utilisateur ne l'a).",
     "Whether to allow connected users using legacy software to connect when FloorControlEnable "
     "is true (0=disallow, 1=allow view only, 2=allow to control if no other user has control).",
     "Se usuários conectados com software antigo podem se conectar quando FloorControlEnable for "
     "True (0=não permitir, 1=permitir só visualizar, 2=permitir o controle se nenhum outro "
     "usuário o tiver)."},
    {"flrCtrl_anyusercantakecontrol",
     "Verbundenen Benutzern erlauben, einander die Steuerung abzunehmen.",
     "Permitir que los usuarios conectados se quiten el control entre sí.",
     "Autoriser les utilisateurs connectés à prendre le contrôle les uns des autres.",
     "Allow connected users to take control from each other.",
     "Permitir que usuários conectados tomem o controle uns dos outros."},
    {"flrCtrl_disconnect_incompatible",
     "Das Gerät des verbundenen Benutzers ist nicht mit der Steuerungsvergabe kompatibel",
     "El dispositivo del usuario conectado no es compatible con el control de turno",
     "L'appareil de l'utilisateur connecté n'est pas compatible avec le contrôle du tour",
     "The connected user's device is not compatible with floor control",
     "O dispositivo do usuário conectado não é compatível com o controle de vez"},
    {"flrCtrl_enableparam",
     "Steuerungsvergabe aktivieren, sodass jeweils nur ein verbundener Benutzer dieses Gerät "
     "steuert.",
     "Activar el control de turno para que solo un usuario conectado controle este dispositivo "
     "a la vez.",
     "Activer le contrôle du tour afin qu'un seul utilisateur connecté contrôle cet appareil à "
     "la fois.",
     "Enable floor control so that only one connected user has control of this device at a "
     "time.",
     "Ativar o controle de vez para que apenas um usuário conectado controle este dispositivo "
     "por vez."},
    {"flrCtrl_relinquish_control", "Steuerung abgeben", "Ceder el control", "Céder le contrôle",
     "Relinquish control", "Ceder o controle"},
    {"flrCtrl_take_control", "Steuerung übernehmen", "Tomar el control", "Prendre le contrôle",
     "Take control", "Assumir o controle"},
    {"flrCtrl_take_control_disabled", "Keine Berechtigung, jetzt die Steuerung zu übernehmen",
     "Sin permiso para tomar el control ahora", "Pas d'autorisation de prendre le contrôle",
     "No permission to take control now", "Sem permissão para assumir o controle agora"},
};

}  // namespace

// Returns a value so that it can initialise a namespace-scope constant and so run at program
// start, as kTexts does in SFloorControl.cxx. The number itself is not used there.
int registerMessages() {
  // The table is a constant at namespace scope and lasts as long as the program, so it can be
  // handed over without regard to its lifetime.
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace flrCtrl
