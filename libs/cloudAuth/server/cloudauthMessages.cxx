/*
 * Holds the interface texts of cloud sign-on in five languages and adds them to the localisation
 * tables during static initialisation. The table is constant data; gTable sees to it that repeated
 * calls of registerMessages add it once. A new text needs all five columns in the order de, es,
 * fr, en, pt, and must go where its key sorts by bytes: "cloudauth_cloudsso_add_btn" stands before
 * "cloudauth_cloudsso_add_btn_tip" because a prefix sorts first, and "cloudauth_status_" before
 * "cloudauth_suimodulecloudauth_" because 't' is less than 'u'.
 */
#include "cloudAuth/server/cloudauthMessages.h"

namespace cloudAuth {

namespace {

// Shared by all calls of registerMessages. It has to stay above kRegistered: objects of one source
// file are initialised from top to bottom, and the initialiser of kRegistered already uses it.
loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"cloudauth_cloudsso_add_btn", "&Hinzufügen...", "&Añadir...", "&Ajouter...", "&Add...",
     "&Adicionar..."},
    {"cloudauth_cloudsso_add_btn_tip", "Eine IdP-Gruppe anhand ihrer UUID hinzufügen.",
     "Añadir un grupo de IdP por su UUID.", "Ajouter un groupe IdP par son UUID.",
     "Add an IdP group by UUID.", "Adicionar um grupo de IdP pelo UUID."},
    {"cloudauth_cloudsso_dialog_displayname", "Anzeigename:", "Nombre para mostrar:",
     "Nom d'affichage :", "Display name:", "Nome de exibição:"},
    {"cloudauth_cloudsso_dialog_groupuuid",
     "Gruppen-UUID:", "UUID del grupo:", "UUID du groupe :", "Group UUID:", "UUID do grupo:"},
    {"cloudauth_cloudsso_dialog_invalid_uuid",
     "Bitte geben Sie eine gültige UUID ein (z. B. 550e8400-e29b-41d4-a716-446655440000).",
     "Introduzca un UUID válido (p. ej., 550e8400-e29b-41d4-a716-446655440000).",
     "Veuillez saisir un UUID valide (par ex. 550e8400-e29b-41d4-a716-446655440000).",
     "Please enter a valid UUID (e.g. 550e8400-e29b-41d4-a716-446655440000).",
     "Digite um UUID válido (por exemplo, 550e8400-e29b-41d4-a716-446655440000)."},
    {"cloudauth_cloudsso_dialog_title", "IdP-Gruppe hinzufügen", "Añadir grupo de IdP",
     "Ajouter un groupe IdP", "Add IdP group", "Adicionar grupo de IdP"},
    {"cloudauth_cloudsso_remove_btn", "&Entfernen", "&Quitar", "&Supprimer", "&Remove", "&Remover"},
    {"cloudauth_cloudsso_remove_btn_tip", "Die ausgewählte Gruppe entfernen.",
     "Quitar el grupo seleccionado.", "Supprimer le groupe sélectionné.",
     "Remove the selected group.", "Remover o grupo selecionado."},
    {"cloudauth_param_cloudauthgrouppermissions",
     "Eine durch Kommas getrennte Liste von Berechtigungen für "
     "Cloud-SSO-Authentifizierungsgruppen. Jeder Eintrag der Liste hat die Form "
     "GROUP_UUID:NAME:PERMISSIONS",
     "Una lista separada por comas de permisos para los grupos de autenticación SSO en la "
     "nube. Cada entrada de la lista tiene la forma GROUP_UUID:NAME:PERMISSIONS",
     "Une liste de permissions séparées par des virgules pour les groupes d'authentification "
     "SSO cloud. Chaque entrée de la liste est de la forme GROUP_UUID:NAME:PERMISSIONS",
     "A comma-separated list of permissions for cloud SSO authentication groups. Each entry "
     "in the list is of the form GROUP_UUID:NAME:PERMISSIONS",
     "Uma lista separada por vírgulas de permissões para grupos de autenticação SSO em nuvem. "
     "Cada entrada da lista tem o formato GROUP_UUID:NAME:PERMISSIONS"},
    {"cloudauth_status_aborting", "Verbindung wird abgebrochen", "Cancelando la conexión",
     "Abandon de la connexion", "Aborting connection", "Cancelando a conexão"},
    {"cloudauth_status_getting_token", "Verbindungstoken wird abgerufen...",
     "Obteniendo el token de conexión...", "Obtention du jeton de connexion...",
     "Getting connection token...", "Obtendo o token de conexão..."},
    {"cloudauth_status_refreshing_credentials", "Anmeldedaten werden erneuert...",
     "Actualizando las credenciales...", "Actualisation des identifiants...",
     "Refreshing credentials...", "Atualizando as credenciais..."},
    {"cloudauth_status_requesting_token", "Verbindungstoken wird angefordert...",
     "Solicitando el token de conexión...", "Demande du jeton de connexion...",
     "Requesting connection token...", "Solicitando o token de conexão..."},
    {"cloudauth_status_waiting_for_server", "Warten auf den Server...", "Esperando al servidor...",
     "En attente du serveur...", "Waiting for server...", "Aguardando o servidor..."},
    {"cloudauth_suimodulecloudauth_optsec",
     "Benutzer authentifizieren sich über den Identitätsanbieter ihrer Organisation (z. B. "
     "Microsoft Entra ID) mithilfe der Cloud-Dienste von Kovalt.",
     "Los usuarios se autentican mediante el proveedor de identidad de su organización (p. "
     "ej., Microsoft Entra ID) a través de los servicios en la nube de Kovalt.",
     "Les utilisateurs s'authentifient via le fournisseur d'identité de leur organisation "
     "(par ex. Microsoft Entra ID) grâce aux services cloud de Kovalt.",
     "Users authenticate via their organization's identity provider (e.g. Microsoft Entra ID) "
     "through Kovalt's cloud services.",
     "Os usuários se autenticam pelo provedor de identidade da organização (por exemplo, "
     "Microsoft Entra ID) por meio dos serviços em nuvem da Kovalt."},
};

// Nothing reads this value; the constant exists for the call in its initialiser, which runs the
// registration without anyone having to ask for it. Removing it as unused would leave the texts
// unregistered until some other code calls registerMessages. The attribute keeps the compiler from
// warning about it.
[[maybe_unused]] const int kRegistered = registerMessages();

}  // namespace

// The span refers to the static array itself, so it stays valid for the whole run and nothing has
// to be freed. It does not depend on the registration and can be used to look through the keys and
// columns directly.
std::span<const loc::BuiltInText> messageTable() {
  return kMessages;
}

// The first call adds the table and later ones only count, so calling it again adds no duplicates.
// The table is passed without a copy being made here, which the static lifetime of kMessages
// allows.
int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace cloudAuth
