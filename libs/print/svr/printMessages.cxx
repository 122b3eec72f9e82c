#include "print/svr/printMessages.h"

#include "loc/BuiltInTable.h"

namespace print {

namespace {

loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"print_c_param_changeserverdefaultprinter",
     "Den Standarddrucker des entfernten Geräts auf den Standarddrucker dieses Geräts ändern, "
     "sofern unterstützt.",
     "Cambiar la impresora predeterminada del dispositivo remoto por la impresora predeterminada "
     "de este dispositivo, si se admite.",
     "Remplacer l'imprimante par défaut de l'appareil distant par l'imprimante par défaut de cet "
     "appareil, si c'est pris en charge.",
     "Change the remote device's default printer to the default printer of this device, if "
     "supported.",
     "Alterar a impressora padrão do dispositivo remoto para a impressora padrão deste "
     "dispositivo, se houver suporte."},
    {"print_c_param_enableremoteprinting",
     "Drucken auf einem lokalen Drucker erlauben, sofern unterstützt.",
     "Permitir imprimir en una impresora local, si se admite.",
     "Autoriser l'impression sur une imprimante locale, si c'est pris en charge.",
     "Allow printing to a local printer, if supported.",
     "Permitir imprimir em uma impressora local, se houver suporte."},
    {"print_c_param_scaleprintoutput",
     "Druckausgabe an das Papierformat des Druckers dieses Geräts anpassen.",
     "Ajustar la salida de impresión al tamaño de papel de la impresora de este dispositivo.",
     "Adapter l'impression au format de papier de l'imprimante de cet appareil.",
     "Scale print output to the paper size of this device's printer.",
     "Ajustar a saída de impressão ao tamanho do papel da impressora deste dispositivo."},
    {"print_coptionsprint_default", "Zum Standarddrucker auf dem entfernten Gerät machen",
     "Convertirla en la impresora predeterminada del dispositivo remoto",
     "En faire l'imprimante par défaut de l'appareil distant",
     "Make it the default printer on the remote device",
     "Torná-la a impressora padrão no dispositivo remoto"},
    {"print_coptionsprint_disabled_info",
     "Ihr Drucker wird nicht freigegeben.\n\nDrucken ist nicht verfügbar.",
     "Su impresora no se compartirá.\n\nLa impresión no estará disponible.",
     "Votre imprimante ne sera pas partagée.\n\nL'impression ne sera pas disponible.",
     "Your printer will not be shared.\n\nPrinting will not be available.",
     "Sua impressora não será compartilhada.\n\nA impressão não estará disponível."},
    {"print_coptionsprint_enabled", "Meinen Standarddrucker freigeben",
     "Compartir mi impresora predeterminada", "Partager mon imprimante par défaut",
     "Share my default printer", "Compartilhar minha impressora padrão"},
    {"print_coptionsprint_enabled_default_info",
     "Ihr Standarddrucker wird als '%S' freigegeben.\n\nDieser Drucker wird für die Dauer Ihrer "
     "Verbindung zum Standarddrucker des entfernten Geräts.",
     "Su impresora predeterminada se compartirá como '%S'.\n\nEsta impresora será la impresora "
     "predeterminada del dispositivo remoto mientras esté conectado.",
     "Votre imprimante par défaut sera partagée sous le nom '%S'.\n\nCette imprimante deviendra "
     "l'imprimante par défaut de l'appareil distant pendant votre connexion.",
     "Your default printer will be shared as '%S'.\n\nThis printer will be made the remote "
     "device's default printer while you are connected.",
     "Sua impressora padrão será compartilhada como '%S'.\n\nEsta impressora será a impressora "
     "padrão do dispositivo remoto enquanto você estiver conectado."},
    {"print_coptionsprint_enabled_info",
     "Ihr Standarddrucker wird als '%S' freigegeben.\n\nDer Standarddrucker des entfernten "
     "Geräts wird nicht geändert.",
     "Su impresora predeterminada se compartirá como '%S'.\n\nLa impresora predeterminada del "
     "dispositivo remoto no se cambiará.",
     "Votre imprimante par défaut sera partagée sous le nom '%S'.\n\nL'imprimante par défaut de "
     "l'appareil distant ne sera pas modifiée.",
     "Your default printer will be shared as '%S'.\n\nThe remote device's default printer will "
     "not be changed.",
     "Sua impressora padrão será compartilhada como '%S'.\n\nA impressora padrão do dispositivo "
     "remoto não será alterada."},
    {"print_coptionsprint_no_default_info",
     "Es gibt keinen Standarddrucker\n\nDrucken ist nur verfügbar, wenn Sie vor dem Verbinden "
     "mit dem entfernten Gerät einen Drucker installieren.",
     "No hay ninguna impresora predeterminada\n\nLa impresión no estará disponible a menos que "
     "instale una impresora antes de conectarse al dispositivo remoto.",
     "Il n'y a pas d'imprimante par défaut\n\nL'impression ne sera disponible que si vous "
     "installez une imprimante avant de vous connecter à l'appareil distant.",
     "There is no default printer\n\nPrinting will not be available unless you install a "
     "printer before you connect to the remote device.",
     "Não há impressora padrão\n\nA impressão não estará disponível a menos que você instale uma "
     "impressora antes de se conectar ao dispositivo remoto."},
    {"print_coptionsprint_title", "Drucken", "Impresión", "Impression", "Printing", "Impressão"},
    {"print_coptionsprint_unavailable_cups_info",
     "Drucken ist nicht verfügbar, weil das Drucksystem CUPS auf diesem Computer nicht "
     "installiert ist.",
     "La impresión no está disponible porque el sistema de impresión CUPS no está instalado en "
     "este equipo.",
     "L'impression n'est pas disponible car le système d'impression CUPS n'est pas installé sur "
     "cet ordinateur.",
     "Printing is not available because the CUPS print system is not installed on this "
     "computer.",
     "A impressão não está disponível porque o sistema de impressão CUPS não está instalado "
     "neste computador."},
    {"print_optionsprinting_changedefault", "Ändern des Standarddruckers &zulassen",
     "&Permitir cambiar la impresora predeterminada",
     "&Autoriser la modification de l'imprimante par défaut",
     "&Allow the default printer to be changed", "&Permitir que a impressora padrão seja alterada"},
    {"print_optionsprinting_disabled", "Drucken ist global deaktiviert.",
     "La impresión está deshabilitada globalmente.", "L'impression est désactivée globalement.",
     "Printing is globally disabled.", "A impressão está desativada globalmente."},
    {"print_optionsprinting_enable_change",
     "Dies ändern Sie auf der Seite „Benutzer und Berechtigungen“",
     "Cámbielo en la página Usuarios y permisos",
     "Modifiez ceci sur la page Utilisateurs et "
     "autorisations",
     "Change this on the Users & Permissions page", "Altere isso na página Usuários e permissões"},
    {"print_optionsprinting_enabled", "Drucken ist global aktiviert.",
     "La impresión está habilitada globalmente.", "L'impression est activée globalement.",
     "Printing is globally enabled.", "A impressão está ativada globalmente."},
    {"print_optionsprinting_help_default",
     "Der Standarddrucker dieses Computers wird auf den lokalen Drucker des ersten verbundenen "
     "Benutzers geändert.",
     "La impresora predeterminada de este equipo se cambiará por la impresora local del primer "
     "usuario que se conecte.",
     "L'imprimante par défaut de cet ordinateur sera remplacée par l'imprimante locale du "
     "premier utilisateur qui se connecte.",
     "This computer's default printer will be changed to the local printer of the first user "
     "who connects.",
     "A impressora padrão deste computador será alterada para a impressora local do primeiro "
     "usuário que se conectar."},
    {"print_optionsprinting_help_not_default",
     "Der Standarddrucker dieses Computers wird nicht geändert. Verbundene Benutzer müssen ihren "
     "lokalen Drucker beim Drucken ausdrücklich auswählen.",
     "La impresora predeterminada de este equipo no se cambiará. Los usuarios conectados deben "
     "seleccionar explícitamente su impresora local al imprimir.",
     "L'imprimante par défaut de cet ordinateur ne sera pas modifiée. Les utilisateurs "
     "connectés doivent choisir explicitement leur imprimante locale au moment d'imprimer.",
     "This computer's default printer will not be changed. Connected users must explicitly "
     "select their local printer at print time.",
     "A impressora padrão deste computador não será alterada. Os usuários conectados devem "
     "selecionar explicitamente sua impressora local ao imprimir."},
    {"print_optionsprinting_title", "Drucken", "Impresión", "Impression", "Printing", "Impressão"},
    {"print_param_allow_changedefaultprinter",
     "Wenn Drucken aktiviert ist, den Standarddrucker dieses Computers auf den lokalen Drucker "
     "des ersten verbundenen Benutzers ändern.",
     "Si la impresión está habilitada, cambiar la impresora predeterminada de este equipo por la "
     "impresora local del primer usuario conectado.",
     "Si l'impression est activée, remplacer l'imprimante par défaut de cet ordinateur par "
     "l'imprimante locale du premier utilisateur connecté.",
     "If printing is enabled, change this computer's default printer to the local printer of "
     "the first connected user.",
     "Se a impressão estiver ativada, alterar a impressora padrão deste computador para a "
     "impressora local do primeiro usuário conectado."},
    {"print_param_enableremoteprinting",
     "Verbundenen Benutzern das direkte Drucken auf ihren lokalen Druckern erlauben.",
     "Permitir que los usuarios conectados impriman directamente en sus impresoras locales.",
     "Autoriser les utilisateurs connectés à imprimer directement sur leurs imprimantes "
     "locales.",
     "Allow connected users to print directly to their local printers.",
     "Permitir que os usuários conectados imprimam diretamente em suas impressoras locais."},
    {"print_permission_desc", "Auf einem lokalen Drucker drucken",
     "Imprimir en una impresora local", "Imprimer sur une imprimante locale",
     "Print to a local printer", "Imprimir em uma impressora local"},
    {"print_printerdriver_event_unavailable_desc",
     "Der Zel-Druckertreiber muss installiert sein, damit verbundene Benutzer drucken können.",
     "Debe instalarse el controlador de impresora de Zel para que los usuarios conectados "
     "puedan imprimir.",
     "Le pilote d'imprimante Zel doit être installé pour que les utilisateurs connectés "
     "puissent imprimer.",
     "Zel Printer Driver must be installed in order that connected users can print.",
     "O driver de impressora do Zel deve estar instalado para que os usuários conectados possam "
     "imprimir."},
    {"print_printerdriver_event_unavailable_sol",
     "Das Problem lässt sich möglicherweise durch eine Neuinstallation des Zel-Druckertreibers "
     "beheben. Wenn diese Meldung weiterhin erscheint, stellen Sie sicher, dass der Windows-"
     "Druckwarteschlangendienst läuft, oder starten Sie den Computer neu.",
     "Es posible que este problema se resuelva reinstalando el controlador de impresora de Zel. "
     "Si este mensaje persiste, asegúrese de que el servicio Cola de impresión de Windows se "
     "esté ejecutando o reinicie el equipo.",
     "Il est possible de résoudre ce problème en réinstallant le pilote d'imprimante Zel. Si ce "
     "message persiste, vérifiez que le service Spouleur d'impression de Windows est en cours "
     "d'exécution ou redémarrez l'ordinateur.",
     "It may be possible to resolve this issue by re-installing Zel Printer Driver. If this "
     "message persists, ensure the Windows Print Spooler service is running, or reboot the "
     "computer.",
     "Talvez seja possível resolver este problema reinstalando o driver de impressora do Zel. Se "
     "esta mensagem persistir, verifique se o serviço Spooler de Impressão do Windows está em "
     "execução ou reinicie o computador."},
    {"print_printerdriver_event_unavailable_title", "Zel-Druckertreiber ist nicht verfügbar",
     "El controlador de impresora de Zel no está disponible",
     "Le pilote d'imprimante Zel n'est pas disponible", "Zel Printer Driver is not available",
     "O driver de impressora do Zel não está disponível"},
    {"print_printerdriver_install_error",
     "Beim Starten des Zel-Installationsprogramms ist ein Fehler aufgetreten. Bitte wenden Sie "
     "sich an den technischen Support von Kovalt.",
     "Se produjo un error al iniciar el instalador de Zel. Póngase en contacto con el soporte "
     "técnico de Kovalt.",
     "Une erreur s'est produite lors du lancement du programme d'installation de Zel. Veuillez "
     "contacter le support technique de Kovalt.",
     "An error occurred launching the Zel installer. Please contact Kovalt Technical Support "
     "for assistance.",
     "Ocorreu um erro ao iniciar o instalador do Zel. Entre em contato com o suporte técnico da "
     "Kovalt."},
    {"print_progressdlg_cancel", "Abbrechen", "Cancelar", "Annuler", "Cancel", "Cancelar"},
    {"print_progressdlg_text", "Druckauftrag wird übertragen", "Transfiriendo trabajo de impresión",
     "Transfert du travail d'impression", "Transferring Print Job",
     "Transferindo trabalho de impressão"},
    {"print_progressdlg_title", "Druckfortschritt", "Progreso de impresión",
     "Progression de l'impression", "Print Progress", "Progresso da impressão"},
    {"print_suggested_printer_name", "%1$S über Zel von %2$S", "%1$S mediante Zel desde %2$S",
     "%1$S via Zel depuis %2$S", "%1$S via Zel from %2$S", "%1$S via Zel de %2$S"},
    {"print_viewer_busy",
     "Ein Druckvorgang läuft. Wenn Sie Kovalt Viewer jetzt schließen, wird er abgebrochen. "
     "Möchten Sie wirklich beenden?",
     "Hay una operación de impresión en curso. Si cierra Kovalt Viewer ahora, se cancelará. "
     "¿Seguro que desea salir?",
     "Une impression est en cours. Si vous fermez Kovalt Viewer maintenant, elle sera annulée. "
     "Voulez-vous vraiment quitter ?",
     "A print operation is in progress. If you close Kovalt Viewer now, it will be cancelled. "
     "Are you sure you want to quit?",
     "Uma operação de impressão está em andamento. Se você fechar o Kovalt Viewer agora, ela "
     "será cancelada. Tem certeza de que deseja sair?"},
    {"print_viewer_failed", "Drucken fehlgeschlagen: %S", "Error de impresión: %S",
     "Échec de l'impression : %S", "Printing failed: %S", "Falha na impressão: %S"},
};

}  // namespace

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace print
