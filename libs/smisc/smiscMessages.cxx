#include "smisc/smiscMessages.h"

#include "loc/BuiltInTable.h"

namespace smisc {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"smisc_addclient_usage_connect",
     "Verbindet einen laufenden Kovalt Server mit einem wartenden Viewer.",
     "Conecta un Kovalt Server en ejecución con un visor a la escucha.",
     "Connecte un Kovalt Server en cours d'exécution à une visionneuse en écoute.",
     "Make an existing Kovalt Server connect to a listening viewer.",
     "Conecta um Kovalt Server em execução a um visualizador à escuta."},
    {"smisc_addclient_usage_iconnect", "Beim Start mit einem wartenden Viewer verbinden.",
     "Conectar con un visor a la escucha al iniciar.",
     "Se connecter à une visionneuse en écoute au démarrage.",
     "Connect to a listening viewer at start-up.",
     "Conectar a um visualizador à escuta ao iniciar."},
    {"smisc_addclientdialog_param_disablemenu",
     "Verbindungen zu wartenden Viewern über die Benutzeroberfläche verbieten.",
     "Impedir conexiones a visores a la escucha desde la interfaz de usuario.",
     "Interdire les connexions aux visionneuses en écoute depuis l'interface utilisateur.",
     "Prevent connections to listening viewers from the user interface.",
     "Impedir conexões a visualizadores à escuta pela interface do usuário."},
    {"smisc_allow_dynamic_resolution_param",
     "Nur Kovalt Server im virtuellen Modus. Die Bildschirmauflösung auf Wunsch eines verbundenen "
     "Benutzers ändern.",
     "Solo Kovalt Server en modo virtual. Cambiar la resolución de pantalla si lo solicita un "
     "usuario conectado.",
     "Kovalt Server en mode virtuel uniquement. Modifier la résolution d'affichage à la demande "
     "d'un utilisateur connecté.",
     "Kovalt Server in Virtual Mode only. Change the display resolution if requested by a "
     "connected user.",
     "Somente Kovalt Server no modo virtual. Alterar a resolução da tela se solicitado por um "
     "usuário conectado."},
    {"smisc_bindtoaddress_param_iplistenaddresses",
     "Durch Kommas getrennte Liste der IP-Adressen, auf denen TCP/UDP-Verbindungen angenommen "
     "werden, oder leer, um auf allen verfügbaren IP-Adressen zu warten. Dieser Parameter wird "
     "ignoriert, wenn der Parameter localhost auf True gesetzt ist.",
     "Lista separada por comas de las direcciones IP en las que escuchar conexiones TCP/UDP, o "
     "vacía para escuchar en todas las direcciones IP disponibles. Este parámetro se ignora si el "
     "parámetro localhost está establecido en True.",
     "Liste, séparée par des virgules, des adresses IP sur lesquelles écouter les connexions "
     "TCP/UDP, ou vide pour écouter sur toutes les adresses IP disponibles. Ce paramètre est "
     "ignoré si le paramètre localhost vaut True.",
     "Comma-separated list of IP addresses on which to listen for TCP/UDP connections, or empty "
     "to listen on all available IP addresses. Note this parameter is ignored if the localhost "
     "parameter is set to True.",
     "Lista separada por vírgulas dos endereços IP nos quais escutar conexões TCP/UDP, ou vazia "
     "para escutar em todos os endereços IP disponíveis. Este parâmetro é ignorado se o parâmetro "
     "localhost estiver definido como True."},
    {"smisc_cmdlineconfigfile_usage", "Parameter aus DATEI laden.",
     "Cargar parámetros desde ARCHIVO.", "Charger les paramètres depuis FICHIER.",
     "Load parameters from FILE.", "Carregar parâmetros de ARQUIVO."},
    {"smisc_conntransferout_failed",
     "Die Verbindung konnte nicht an Kovalt Server übergeben werden",
     "No se pudo transferir la conexión a Kovalt Server",
     "Échec du transfert de la connexion vers Kovalt Server",
     "Failed to transfer connection to Kovalt Server",
     "Falha ao transferir a conexão para o Kovalt Server"},
    {"smisc_conntransferout_timeout",
     "Zeitüberschreitung bei der Übergabe der Verbindung an Kovalt Server",
     "Se agotó el tiempo al transferir la conexión a Kovalt Server",
     "Délai dépassé lors du transfert de la connexion vers Kovalt Server",
     "Timed out when transferring connection to Kovalt Server",
     "Tempo esgotado ao transferir a conexão para o Kovalt Server"},
    {"smisc_ctrlcomms_disconnect_usage", "Trennt alle Benutzer von einem laufenden Kovalt Server.",
     "Desconecta a todos los usuarios de un Kovalt Server en ejecución.",
     "Déconnecte tous les utilisateurs d'un Kovalt Server en cours d'exécution.",
     "Disconnect all users from an existing Kovalt Server.",
     "Desconecta todos os usuários de um Kovalt Server em execução."},
    {"smisc_ctrlcomms_getconfig_usage",
     "Gibt die Parameter eines laufenden Kovalt Server aus, oder nur den genannten.",
     "Muestra los parámetros de un Kovalt Server en ejecución, o solo el indicado.",
     "Affiche les paramètres d'un Kovalt Server en cours d'exécution, ou seulement celui indiqué.",
     "Print the parameters of an existing Kovalt Server, or only the one named.",
     "Mostra os parâmetros de um Kovalt Server em execução, ou apenas o indicado."},
    {"smisc_ctrlcomms_getconnections_usage",
     "Gibt die mit einem laufenden Kovalt Server verbundenen Benutzer aus.",
     "Muestra los usuarios conectados a un Kovalt Server en ejecución.",
     "Affiche les utilisateurs connectés à un Kovalt Server en cours d'exécution.",
     "Print the users connected to an existing Kovalt Server.",
     "Mostra os usuários conectados a um Kovalt Server em execução."},
    {"smisc_ctrlcomms_reload_usage",
     "Lässt einen laufenden Kovalt Server seine Parameter neu laden.",
     "Hace que un Kovalt Server en ejecución vuelva a cargar sus parámetros.",
     "Fait recharger ses paramètres à un Kovalt Server en cours d'exécution.",
     "Make an existing Kovalt Server reload its parameters.",
     "Faz um Kovalt Server em execução recarregar seus parâmetros."},
    {"smisc_ctrlcomms_setconfig_usage",
     "Setzt Parameter eines laufenden Kovalt Server aus %S (- für die Standardeingabe).",
     "Establece parámetros de un Kovalt Server en ejecución a partir de %S (- para la entrada "
     "estándar).",
     "Définit des paramètres d'un Kovalt Server en cours d'exécution à partir de %S (- pour "
     "l'entrée standard).",
     "Set parameters of an existing Kovalt Server from %S (- for standard input).",
     "Define parâmetros de um Kovalt Server em execução a partir de %S (- para a entrada padrão)."},
    {"smisc_ctrlcomms_showstatus_usage", "Zeigt den Statusdialog eines laufenden Kovalt Server an.",
     "Muestra el cuadro de diálogo de estado de un Kovalt Server en ejecución.",
     "Affiche la boîte de dialogue d'état d'un Kovalt Server en cours d'exécution.",
     "Show the status dialog of an existing Kovalt Server.",
     "Mostra a caixa de diálogo de status de um Kovalt Server em execução."},
    {"smisc_ctrlcomms_stop_usage", "Beendet einen laufenden Kovalt Server.",
     "Detiene un Kovalt Server en ejecución.", "Arrête un Kovalt Server en cours d'exécution.",
     "Stop an existing Kovalt Server.", "Para um Kovalt Server em execução."},
    {"smisc_desc_enableaudio", "Audio aktivieren", "Activar audio", "Activer l'audio",
     "Enable Audio", "Ativar áudio"},
    {"smisc_geometry_usage", "Legt die anfängliche Bildschirmgeometrie fest.",
     "Establece la geometría inicial de la pantalla.",
     "Définit la géométrie initiale de l'affichage.", "Sets the initial display geometry.",
     "Define a geometria inicial da tela."},
    {"smisc_instancecontrol_existing_found", "Laufender Server gefunden; Programm wird beendet.",
     "Se ha encontrado un servidor en ejecución; saliendo.", "Serveur existant trouvé ; fermeture.",
     "Existing server found; exiting.", "Servidor existente encontrado; saindo."},
    {"smisc_instancecontrol_usage", "Startet Kovalt Server auch dann, wenn bereits einer läuft.",
     "Inicia Kovalt Server aunque ya haya uno en ejecución.",
     "Démarre Kovalt Server même si un autre est déjà en cours d'exécution.",
     "Start Kovalt Server even if one is already running.",
     "Inicia o Kovalt Server mesmo que já haja um em execução."},
    {"smisc_permissionscontrol_param_permissions",
     "Eine durch Kommas getrennte Liste der Berechtigungen verbundener Benutzer. Jeder Eintrag hat "
     "die Form BENUTZER_ODER_GRUPPE:BERECHTIGUNGEN.",
     "Una lista separada por comas de los permisos de los usuarios conectados. Cada entrada tiene "
     "la forma USUARIO_O_GRUPO:PERMISOS.",
     "Une liste, séparée par des virgules, des autorisations des utilisateurs connectés. Chaque "
     "entrée est de la forme UTILISATEUR_OU_GROUPE:AUTORISATIONS.",
     "A comma-separated list of permissions for connected users. Each entry in the list is of the "
     "form USER_OR_GROUP:PERMISSIONS.",
     "Uma lista separada por vírgulas das permissões dos usuários conectados. Cada entrada tem a "
     "forma USUARIO_OU_GRUPO:PERMISSOES."},
    {"smisc_rsakey_event_no_signature_desc",
     "Kovalt Server hat keinen privaten Schlüssel und kann sich Kovalt Viewer gegenüber nicht "
     "ausweisen. Verschlüsselte Verbindungen sind nicht möglich.",
     "Kovalt Server no tiene clave privada y no puede identificarse ante Kovalt Viewer. No es "
     "posible establecer conexiones cifradas.",
     "Kovalt Server n'a pas de clé privée et ne peut pas s'identifier auprès de Kovalt Viewer. Les "
     "connexions chiffrées sont impossibles.",
     "Kovalt Server has no private key and cannot identify itself to Kovalt Viewer. Encrypted "
     "connections are not possible.",
     "O Kovalt Server não tem chave privada e não pode se identificar para o Kovalt Viewer. "
     "Conexões criptografadas não são possíveis."},
    {"smisc_rsakey_event_no_signature_sol",
     "Um dieses Problem zu beheben, erzeugen Sie mit der Option -generatekeys einen neuen "
     "Schlüssel.",
     "Para resolver este problema, genere una clave nueva con la opción -generatekeys.",
     "Pour résoudre ce problème, générez une nouvelle clé avec l'option -generatekeys.",
     "To resolve this issue, generate a new key with the -generatekeys option.",
     "Para resolver este problema, gere uma nova chave com a opção -generatekeys."},
    {"smisc_rsakey_event_no_signature_title", "Kein privater Schlüssel für Kovalt Server",
     "No hay clave privada para Kovalt Server", "Aucune clé privée pour Kovalt Server",
     "No private key for Kovalt Server", "Nenhuma chave privada para o Kovalt Server"},
    {"smisc_rsakey_generating", "Sicherer Schlüssel wird erzeugt.  Bitte warten...",
     "Generando clave segura.  Espere...", "Génération de la clé sécurisée.  Veuillez patienter...",
     "Generating secure key.  Please wait...", "Gerando chave segura.  Aguarde..."},
    {"smisc_rsakeyfile_param_privatekeyfile",
     "Die Datei, die den privaten RSA-Schlüssel von Kovalt Server enthält.",
     "El archivo que contiene la clave privada RSA de Kovalt Server.",
     "Le fichier contenant la clé privée RSA de Kovalt Server.",
     "The file holding the RSA private key of Kovalt Server.",
     "O arquivo que contém a chave privada RSA do Kovalt Server."},
    {"smisc_rsakeygenerate_usage",
     "Erzeugt den privaten Schlüssel, falls keiner vorhanden ist; mit force wird er ersetzt.",
     "Genera la clave privada si no existe; con force la sustituye.",
     "Génère la clé privée s'il n'y en a pas ; avec force, la remplace.",
     "Generate the private key if there is none; with force, replace it.",
     "Gera a chave privada se não houver nenhuma; com force, substitui-a."},
    {"smisc_securityzelauth_event_no_password_desc",
     "Kovalt Server wurde für die ZEL-Authentifizierung konfiguriert, aber es wurde kein Kennwort "
     "festgelegt. Benutzer können keine Verbindung herstellen.",
     "Kovalt Server se ha configurado para usar la autenticación ZEL, pero no se ha especificado "
     "ninguna contraseña. Los usuarios no podrán conectarse.",
     "Kovalt Server a été configuré pour utiliser l'authentification ZEL, mais aucun mot de passe "
     "n'a été spécifié. Les utilisateurs ne pourront pas se connecter.",
     "Kovalt Server has been configured to use ZEL authentication, but no password has been "
     "specified. Users will not be able to connect.",
     "O Kovalt Server foi configurado para usar a autenticação ZEL, mas nenhuma senha foi "
     "especificada. Os usuários não poderão se conectar."},
    {"smisc_securityzelauth_event_no_password_sol",
     "Um dieses Problem zu beheben, konfigurieren Sie die ZEL-Authentifizierung mit einem "
     "Kennwort.",
     "Para resolver este problema, configure la autenticación ZEL para especificar una "
     "contraseña.",
     "Pour résoudre ce problème, configurez l'authentification ZEL afin de spécifier un mot de "
     "passe.",
     "To resolve this issue, configure ZEL authentication to specify a password.",
     "Para resolver este problema, configure a autenticação ZEL para especificar uma senha."},
    {"smisc_securityzelauth_event_no_password_title",
     "Kein Kennwort für die ZEL-Authentifizierung angegeben",
     "No se ha especificado ninguna contraseña para la autenticación ZEL",
     "Aucun mot de passe spécifié pour l'authentification ZEL",
     "No password specified for ZEL authentication",
     "Nenhuma senha especificada para a autenticação ZEL"},
    {"smisc_service_not_directly",
     "Kovalt Server im Dienstmodus ist nicht für den direkten Start vorgesehen.",
     "Kovalt Server en modo de servicio no está pensado para ejecutarse directamente.",
     "Kovalt Server en mode service n'est pas conçu pour être exécuté directement.",
     "Kovalt Server in Service Mode is not intended to be run directly.",
     "O Kovalt Server no modo de serviço não se destina a ser executado diretamente."},
    {"smisc_showstatus_usage", "Zeigt beim Start den Statusdialog an.",
     "Muestra el cuadro de diálogo de estado al iniciar.",
     "Affiche la boîte de dialogue d'état au démarrage.", "Show the status dialog at start-up.",
     "Mostra a caixa de diálogo de status ao iniciar."},
    {"smisc_upv_event_bad_auth", "Authentifizierungsschema nicht unterstützt",
     "Esquema de autenticación no admitido", "Schéma d'authentification non pris en charge",
     "Authentication scheme not supported", "Esquema de autenticação não suportado"},
    {"smisc_upv_event_bad_auth_desc",
     "Kovalt Server wurde für ein Authentifizierungsschema konfiguriert, das er nicht "
     "unterstützt.",
     "Kovalt Server se ha configurado para usar un esquema de autenticación que no admite.",
     "Kovalt Server a été configuré pour utiliser un schéma d'authentification qu'il ne prend pas "
     "en charge.",
     "Kovalt Server has been configured to use an authentication scheme that it does not "
     "support.",
     "O Kovalt Server foi configurado para usar um esquema de autenticação que ele não suporta."},
    {"smisc_upv_event_bad_auth_sol",
     "Um dieses Problem zu beheben, wählen Sie ein unterstütztes Authentifizierungsschema.",
     "Para resolver este problema, seleccione un esquema de autenticación admitido.",
     "Pour résoudre ce problème, sélectionnez un schéma d'authentification pris en charge.",
     "To resolve this issue, select a supported authentication scheme.",
     "Para resolver este problema, selecione um esquema de autenticação suportado."},
    {"smisc_upv_event_no_auth_desc",
     "Kovalt Server wurde so konfiguriert, dass Verbindungen ohne Kennworteingabe angenommen "
     "werden. Ihr Computer ist dadurch für Port-Scan-Angriffe anfällig und könnte ohne Ihre "
     "Zustimmung gesteuert werden.",
     "Kovalt Server se ha configurado para aceptar conexiones sin que los usuarios introduzcan "
     "una contraseña. Esto significa que su equipo será vulnerable a ataques de escaneo de "
     "puertos y podría ser controlado sin su consentimiento.",
     "Kovalt Server a été configuré pour accepter des connexions sans que les utilisateurs "
     "saisissent de mot de passe. Votre ordinateur sera donc vulnérable aux attaques par analyse "
     "de ports et pourra être contrôlé sans votre consentement.",
     "Kovalt Server has been configured to accept connections without requiring users to enter "
     "a password. This means your computer will be vulnerable to port scanning attacks, and "
     "could be controlled without your consent.",
     "O Kovalt Server foi configurado para aceitar conexões sem exigir que os usuários digitem "
     "uma senha. Isso significa que seu computador ficará vulnerável a ataques de varredura de "
     "portas e poderá ser controlado sem o seu consentimento."},
    {"smisc_upv_event_no_auth_sol",
     "Das Deaktivieren des Kennwortschutzes wird für einen mit dem Internet verbundenen Computer "
     "nie empfohlen. Um dieses Problem zu beheben, wählen Sie ein geeignetes "
     "Authentifizierungsschema.",
     "Tenga en cuenta que nunca se recomienda desactivar la protección con contraseña en un "
     "equipo conectado a Internet. Para resolver este problema, seleccione un esquema de "
     "autenticación adecuado.",
     "Notez qu'il n'est jamais recommandé de désactiver la protection par mot de passe sur un "
     "ordinateur connecté à Internet. Pour résoudre ce problème, sélectionnez un schéma "
     "d'authentification approprié.",
     "Please note turning password protection off is never recommended for a computer connected "
     "to the Internet. To resolve this issue, select a suitable authentication scheme.",
     "Observe que desativar a proteção por senha nunca é recomendado para um computador "
     "conectado à Internet. Para resolver este problema, selecione um esquema de autenticação "
     "adequado."},
    {"smisc_upv_event_no_auth_title", "Kovalt Server ist nicht kennwortgeschützt",
     "Kovalt Server no está protegido con contraseña",
     "Kovalt Server n'est pas protégé par mot de "
     "passe",
     "Kovalt Server is not password-protected",
     "O Kovalt Server não está protegido por "
     "senha"},
};

loc::BuiltInTableOnce gTable;

}  // namespace

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace smisc
