#include "updatenotification/updatenotificationMessages.h"

#include "loc/BuiltInTable.h"

namespace updatenotification {

namespace {

loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"updatenotification_check_dlg_button_cancel", "Abbrechen", "Cancelar", "Annuler", "Cancel",
     "Cancelar"},
    {"updatenotification_check_dlg_button_dismiss", "Schließen", "Descartar", "Fermer", "Dismiss",
     "Dispensar"},
    {"updatenotification_check_dlg_button_ok", "OK", "Aceptar", "OK", "OK", "OK"},
    {"updatenotification_check_dlg_progress", "Suche nach Updates...",
     "Buscando actualizaciones...", "Recherche de mises à jour...", "Checking for updates...",
     "Verificando atualizações..."},
    {"updatenotification_check_dlg_result_error",
     "Die Suche nach Updates ist fehlgeschlagen.\n\nSie können es später erneut versuchen oder "
     "die Kovalt-Website besuchen, um Informationen zu kritischen Sicherheitspatches und "
     "Produktupdates zu erhalten.",
     "La búsqueda de actualizaciones ha fallado.\n\nPuede volver a intentarlo más tarde o visitar "
     "el sitio web de Kovalt para obtener información sobre revisiones de seguridad críticas y "
     "actualizaciones del producto.",
     "La recherche de mises à jour a échoué.\n\nVous pouvez réessayer plus tard ou consulter le "
     "site web de Kovalt pour en savoir plus sur les correctifs de sécurité critiques et les mises "
     "à jour du produit.",
     "The update check failed.\n\nYou can try again later, or visit the Kovalt web site for "
     "information on critical security patches and product updates.",
     "A verificação de atualizações falhou.\n\nVocê pode tentar novamente mais tarde ou visitar o "
     "site da Kovalt para obter informações sobre patches de segurança críticos e atualizações do "
     "produto."},
    {"updatenotification_check_dlg_title", "Suche nach Updates", "Búsqueda de actualizaciones",
     "Recherche de mises à jour", "Update check", "Verificação de atualizações"},
    {"updatenotification_event_overduecheck_desc",
     "Kovalt Server hat zuletzt vor mehr als %D Tagen nach kritischen Sicherheitspatches und "
     "Produktupdates gesucht.",
     "Kovalt Server buscó revisiones de seguridad críticas y actualizaciones del producto por "
     "última vez hace más de %D días.",
     "Kovalt Server a recherché des correctifs de sécurité critiques et des mises à jour du "
     "produit pour la dernière fois il y a plus de %D jours.",
     "Kovalt Server last checked for critical security patches and for product updates more than "
     "%D days ago.",
     "O Kovalt Server verificou patches de segurança críticos e atualizações do produto pela "
     "última vez há mais de %D dias."},
    {"updatenotification_event_overduecheck_sol",
     "Besuchen Sie die Kovalt-Website, um weitere Informationen zu erhalten und sicher zu bleiben.",
     "Para mantenerse seguro, visite el sitio web de Kovalt para obtener más información.",
     "Pour rester en sécurité, consultez le site web de Kovalt pour en savoir plus.",
     "To stay secure, visit the Kovalt web site for more information.",
     "Para se manter seguro, visite o site da Kovalt para obter mais informações."},
    {"updatenotification_event_overduecheck_title",
     "Letzte Suche nach Updates vor mehr als %D Tagen",
     "Última búsqueda de actualizaciones hace más de %D días",
     "Dernière recherche de mises à jour il y a plus de %D jours",
     "Last checked for updates more than %D days ago",
     "Última verificação de atualizações há mais de %D dias"},
    {"updatenotification_noupdates_desc", "Derzeit ist kein Update verfügbar.",
     "No hay ninguna actualización disponible en este momento.",
     "Aucune mise à jour n'est disponible pour le moment.", "No update is currently available.",
     "Nenhuma atualização está disponível no momento."},
    {"updatenotification_noupdates_sol",
     "Sie können es später erneut versuchen oder die Kovalt-Website besuchen, um Informationen zu "
     "kritischen Sicherheitspatches und Produktupdates zu erhalten.",
     "Puede volver a intentarlo más tarde o visitar el sitio web de Kovalt para obtener "
     "información sobre revisiones de seguridad críticas y actualizaciones del producto.",
     "Vous pouvez réessayer plus tard ou consulter le site web de Kovalt pour en savoir plus sur "
     "les correctifs de sécurité critiques et les mises à jour du produit.",
     "You can try again later or visit the Kovalt web site for information on critical security "
     "patches and product updates.",
     "Você pode tentar novamente mais tarde ou visitar o site da Kovalt para obter informações "
     "sobre patches de segurança críticos e atualizações do produto."},
    {"updatenotification_optin_dlg_privacy", "Datenschutzrichtlinie", "Política de privacidad",
     "Politique de confidentialité", "Privacy policy", "Política de privacidade"},
    {"updatenotification_optin_dlg_text1",
     "Sie können diese Einstellungen später im Dialogfeld „Optionen“ ändern.",
     "Puede cambiar esta configuración más tarde en el cuadro de diálogo Opciones.",
     "Vous pourrez modifier ces paramètres plus tard dans la boîte de dialogue Options.",
     "You can change these settings later in the Options dialog.",
     "Você pode alterar essas configurações mais tarde na caixa de diálogo Opções."},
    {"updatenotification_optin_dlg_text2",
     "Einige Einstellungen können Daten an Kovalt senden. Ihre Privatsphäre ist uns wichtig.",
     "Algunas opciones pueden enviar datos a Kovalt. Su privacidad es importante para nosotros.",
     "Certains paramètres peuvent envoyer des données à Kovalt. Votre vie privée est importante "
     "pour nous.",
     "Some settings may send data to Kovalt. Your privacy is important to us.",
     "Algumas configurações podem enviar dados à Kovalt. Sua privacidade é importante para nós."},
    {"updatenotification_optin_dlg_title", "Kovalt Server - Anfangseinstellungen",
     "Kovalt Server - Configuración inicial", "Kovalt Server - Paramètres initiaux",
     "Kovalt Server - Initial settings", "Kovalt Server - Configurações iniciais"},
    {"updatenotification_optin_dlg_updates",
     "Automatisch nach kritischen Sicherheitspatches und Updates suchen",
     "Buscar automáticamente revisiones de seguridad críticas y actualizaciones",
     "Rechercher automatiquement les correctifs de sécurité critiques et les mises à jour",
     "Check automatically for critical security patches and updates",
     "Verificar automaticamente patches de segurança críticos e atualizações"},
    {"updatenotification_optin_dlg_usage",
     "Anonyme Nutzungsdaten senden, um Kovalt Server zu verbessern",
     "Enviar datos de uso anónimos para ayudar a mejorar Kovalt Server",
     "Envoyer des données d'utilisation anonymes pour aider à améliorer Kovalt Server",
     "Send anonymous usage data to help improve Kovalt Server",
     "Enviar dados de uso anônimos para ajudar a melhorar o Kovalt Server"},
    {"updatenotification_options_dlg_button_clear", "Alte Benachrichtigungen löschen",
     "Borrar notificaciones antiguas", "Effacer les anciennes notifications",
     "Clear old notifications", "Limpar notificações antigas"},
    {"updatenotification_options_dlg_checkbox", "Kovalt Server automatisch suchen lassen",
     "Permitir que Kovalt Server busque automáticamente",
     "Autoriser Kovalt Server à rechercher automatiquement",
     "Allow Kovalt Server to check automatically",
     "Permitir que o Kovalt Server verifique automaticamente"},
    {"updatenotification_options_dlg_privacy_link", "Datenschutzrichtlinie",
     "Política de privacidad", "Politique de confidentialité", "Privacy policy",
     "Política de privacidade"},
    {"updatenotification_options_dlg_text",
     "Kovalt Server kann automatisch nach kritischen Sicherheitspatches und nach Produktupdates "
     "suchen, auf die Sie Anspruch haben.",
     "Kovalt Server puede buscar automáticamente revisiones de seguridad críticas y "
     "actualizaciones del producto a las que tenga derecho.",
     "Kovalt Server peut rechercher automatiquement les correctifs de sécurité critiques et les "
     "mises à jour du produit auxquels vous avez droit.",
     "Kovalt Server can check automatically for critical security patches and for product "
     "updates to which you are entitled.",
     "O Kovalt Server pode verificar automaticamente patches de segurança críticos e "
     "atualizações do produto às quais você tem direito."},
    {"updatenotification_options_dlg_title", "Updates", "Actualizaciones", "Mises à jour",
     "Updates", "Atualizações"},
    {"updatenotification_param_enable_autoupdatechecks",
     "Automatische Suche nach kritischen Softwarepatches und Produktupdates erlauben (1), nicht "
     "erlauben (0) oder den Benutzer entscheiden lassen, wenn die Benutzeroberfläche zum ersten "
     "Mal erscheint (2).",
     "Permitir la búsqueda automática de revisiones de software críticas y actualizaciones del "
     "producto (1), no permitirla (0) o dejar que el usuario decida cuando aparezca la interfaz "
     "por primera vez (2).",
     "Autoriser la recherche automatique des correctifs logiciels critiques et des mises à jour "
     "du produit (1), ne pas l'autoriser (0) ou laisser l'utilisateur décider à la première "
     "apparition de l'interface (2).",
     "Allow automatic checks for critical software patches and product updates (1), do not allow "
     "automatic checks (0), or let the user decide when the user interface first appears (2).",
     "Permitir verificações automáticas de patches de software críticos e atualizações do "
     "produto (1), não permitir (0) ou deixar o usuário decidir quando a interface aparecer pela "
     "primeira vez (2)."},
    {"updatenotification_param_enable_manualupdatechecks",
     "Die Option „Nach Updates suchen“ im Kontextmenü deaktivieren.",
     "Desactivar la opción Buscar actualizaciones del menú contextual.",
     "Désactiver l'option Rechercher des mises à jour du menu contextuel.",
     "Disable the Check for updates option on the shortcut menu.",
     "Desativar a opção Verificar atualizações no menu de atalho."},
    {"updatenotification_param_updatecheckfrequencydays",
     "Die Anzahl der Tage zwischen automatischen Suchen nach kritischen Softwarepatches oder "
     "Produktupdates.",
     "El número de días entre búsquedas automáticas de revisiones de software críticas o "
     "actualizaciones del producto.",
     "Le nombre de jours entre deux recherches automatiques de correctifs logiciels critiques ou "
     "de mises à jour du produit.",
     "The number of days to leave between automatic checks for critical software patches or "
     "product updates.",
     "O número de dias entre verificações automáticas de patches de software críticos ou "
     "atualizações do produto."},
    {"updatenotification_suimoduleupdatenotification_menu", "Nach Updates suchen...",
     "Buscar actualizaciones...", "Rechercher des mises à jour...", "Check for updates...",
     "Verificar atualizações..."},
};

}  // namespace

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace updatenotification
