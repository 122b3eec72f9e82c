/*
 * Supplies the built-in translations of this library and hands them to loc as a single table.
 * registerMessages can be called repeatedly, with gTable deciding whether a call is the one that
 * adds the table. A '%S' in a text is a placeholder and has to appear in every language column.
 * The desktop name texts are also the description of the Desktop parameter, and ConfigHelperTest
 * searches for their German, French and English wording, so a change there has to be made in both
 * places.
 */
#include "score/scoreMessages.h"

#include "loc/BuiltInTable.h"

namespace score {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"score_connectioninfo_adminuser", "Administrativer Benutzer", "Usuario administrativo",
     "Utilisateur administratif", "Administrative user", "Usuário administrativo"},
    {"score_connectioninfo_anonymoususer", "Anonymer Benutzer", "Usuario anónimo",
     "Utilisateur anonyme", "Anonymous user", "Usuário anônimo"},
    {"score_connectioninfo_guestuser", "ZEL-Gastbenutzer", "Usuario invitado de ZEL",
     "Utilisateur invité ZEL", "ZEL guest user", "Usuário convidado ZEL"},
    {"score_connectioninfo_inputonlyuser", "Benutzer nur mit Eingabe", "Usuario solo de entrada",
     "Utilisateur en saisie seule", "Input-only user", "Usuário somente de entrada"},
    {"score_connectioninfo_standarduser", "Standardbenutzer", "Usuario estándar",
     "Utilisateur standard", "Standard user", "Usuário padrão"},
    {"score_connectioninfo_viewonlyuser", "Benutzer nur mit Ansicht",
     "Usuario solo de visualización", "Utilisateur en affichage seul", "View-only user",
     "Usuário somente de visualização"},
    {"score_mode_service", "Dienstmodus", "Modo de servicio", "Mode service", "Service Mode",
     "Modo de serviço"},
    {"score_mode_user", "Benutzermodus", "Modo de usuario", "Mode utilisateur", "User Mode",
     "Modo de usuário"},
    {"score_mode_virtual", "Virtueller Modus", "Modo virtual", "Mode virtuel", "Virtual Mode",
     "Modo virtual"},
    {"score_param_desktopname",
     "Ein Name für den Desktop, der verbundenen Benutzern angezeigt wird.",
     "Un nombre para el escritorio que se mostrará a los usuarios conectados.",
     "Un nom pour le bureau, affiché aux utilisateurs connectés.",
     "A name for the desktop to display to connected users.",
     "Um nome para a área de trabalho a ser exibido aos usuários conectados."},
    {"score_sfeature_need_admin", "Für diesen Vorgang sind Administratorrechte erforderlich.",
     "Se requieren privilegios de administrador para esta operación.",
     "Des privilèges d'administrateur sont requis pour cette opération.",
     "Administrator privileges are required for this operation.",
     "São necessários privilégios de administrador para esta operação."},
    {"score_sfeature_runinstead", "Führen Sie stattdessen '%S' aus.", "Ejecute '%S' en su lugar.",
     "Exécutez plutôt '%S'.", "Run '%S' instead.", "Execute '%S' em vez disso."},
};

// Kept at namespace scope because the calls of registerMessages have to share one state.
loc::BuiltInTableOnce gTable;

}  // namespace

// The table is passed on without a copy being made here, which is sound because kMessages has
// static storage and lasts as long as the program. The int result allows a call to stand as the
// initialiser of a variable.
int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace score
