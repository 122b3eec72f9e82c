#include "hostedremoteaccess/hostedremoteaccessMessages.h"

namespace hostedremoteaccess {

namespace {

loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"hostedremoteaccess_browser_deviceDetails",
     "Details:", "Detalles:", "Détails :", "Details:", "Detalhes:"},
    {"hostedremoteaccess_browser_team", "Team:", "Equipo:", "Équipe :", "Team:", "Equipe:"},
    {"hostedremoteaccess_browser_team_name", "Name im Team:", "Nombre en el equipo:",
     "Nom dans l'équipe :", "Name in team:", "Nome na equipe:"},
    {"hostedremoteaccess_clnt_no_netwk", "Keine Netzwerkverbindung", "Sin conexión de red",
     "Aucune connexion réseau", "No network connection", "Sem conexão de rede"},
    {"hostedremoteaccess_clnt_proxy_auth_incorrect", "Die Anmeldedaten für den Proxy sind falsch.",
     "Las credenciales del proxy son incorrectas.", "Les identifiants du proxy sont incorrects.",
     "The proxy credentials are incorrect.", "As credenciais do proxy estão incorretas."},
    {"hostedremoteaccess_clnt_proxy_auth_reqd",
     "Anmeldedaten für den Proxy müssen konfiguriert werden.",
     "Es necesario configurar las credenciales del proxy.",
     "Les identifiants du proxy doivent être configurés.", "Proxy credentials must be configured.",
     "As credenciais do proxy devem ser configuradas."},
    {"hostedremoteaccess_clnt_proxy_general",
     "Der konfigurierte Proxy kann nicht verwendet werden.",
     "No se puede usar el proxy configurado.", "Impossible d'utiliser le proxy configuré.",
     "Unable to use the configured proxy.", "Não é possível usar o proxy configurado."},
    {"hostedremoteaccess_clnt_proxy_permissions",
     "Der Proxy hat die Verbindung zu den Kovalt-Diensten verweigert.",
     "El proxy se ha negado a conectarse a los servicios de Kovalt.",
     "Le proxy a refusé de se connecter aux services Kovalt.",
     "The proxy refused to connect to Kovalt services.",
     "O proxy se recusou a conectar aos serviços Kovalt."},
    {"hostedremoteaccess_clnt_proxy_reconfigure_diff",
     "Konfigurieren Sie Zel für einen anderen Proxy.",
     "Vuelva a configurar Zel para que use otro proxy.",
     "Reconfigurez Zel pour utiliser un autre proxy.", "Reconfigure Zel to use a different proxy.",
     "Reconfigure o Zel para usar um proxy diferente."},
    {"hostedremoteaccess_clnt_proxy_reconfigure_link", "Konfiguration ändern",
     "Cambiar la configuración", "Modifier la configuration", "Change configuration",
     "Alterar a configuração"},
    {"hostedremoteaccess_cloudstatus_usage",
     "Den Cloud-Verbindungsstatus dieses Geräts im JSON-Format abrufen.",
     "Obtener el estado de conectividad en la nube de este dispositivo en formato JSON.",
     "Récupérer l'état de la connectivité cloud de cet appareil au format JSON.",
     "Fetch the cloud connectivity status of this device in JSON form.",
     "Obter o status de conectividade em nuvem deste dispositivo em formato JSON."},
    {"hostedremoteaccess_confirm", "Bestätigen", "Confirmar", "Confirmer", "Confirm", "Confirmar"},
    {"hostedremoteaccess_conn_err_access_denied",
     "Der Zugriff auf die Kovalt-Dienste ist fehlgeschlagen. Bitte aktualisieren Sie, oder "
     "melden Sie sich erneut an.",
     "Se ha producido un error al acceder a los servicios de Kovalt. Actualice o vuelva a "
     "iniciar sesión.",
     "L'accès aux services Kovalt a échoué. Veuillez actualiser ou vous reconnecter.",
     "Access to Kovalt Services failed. Please Refresh or Sign-in again.",
     "Falha no acesso aos serviços Kovalt. Atualize ou entre novamente."},
    {"hostedremoteaccess_conn_err_network",
     "Beim Herstellen dieser Verbindung ist ein Problem aufgetreten. Bitte prüfen Sie Ihre "
     "Internetverbindung, und versuchen Sie es erneut.",
     "Se ha producido un problema al establecer esta conexión. Compruebe su conexión a "
     "Internet e inténtelo de nuevo.",
     "Un problème est survenu lors de l'établissement de cette connexion. Veuillez vérifier "
     "votre connexion Internet et réessayer.",
     "There was a problem establishing this connection. Please check your Internet connection "
     "and try again.",
     "Ocorreu um problema ao estabelecer esta conexão. Verifique sua conexão com a Internet e "
     "tente novamente."},
    {"hostedremoteaccess_conn_err_no_relay",
     "Eine Peer-to-Peer-Verbindung konnte nicht hergestellt werden, und Kovalt Server "
     "unterstützt keine weitergeleiteten Verbindungen.",
     "No se ha podido establecer una conexión punto a punto y Kovalt Server no admite "
     "conexiones retransmitidas.",
     "L'établissement d'une connexion pair à pair a échoué, et Kovalt Server ne prend pas en "
     "charge les connexions relayées.",
     "Establishing a peer-to-peer connection failed, and the Kovalt Server does not support "
     "relayed connections.",
     "Falha ao estabelecer uma conexão ponto a ponto, e o Kovalt Server não oferece suporte a "
     "conexões retransmitidas."},
    {"hostedremoteaccess_conn_err_no_server", "Der Computer gehört nicht mehr zum Team.",
     "El equipo ya no forma parte del equipo de trabajo.",
     "L'ordinateur ne fait plus partie de l'équipe.", "The computer is no longer part of the team.",
     "O computador não faz mais parte da equipe."},
    {"hostedremoteaccess_conn_err_not_listening", "Der Remote-Computer ist nicht erreichbar",
     "No se puede acceder al equipo remoto", "L'ordinateur distant n'est pas joignable",
     "The remote computer is not reachable", "O computador remoto não está acessível"},
    {"hostedremoteaccess_conn_err_not_listening_additional_details_html_fmt",
     "Mögliche Ursachen:<br/><ul><li>Computer befindet sich im Ruhezustand</li><li>Computer "
     "ist offline</li><li>Cloud-Verbindungen sind deaktiviert</li></ul><br/><a "
     "href=\"%1$S\">Warum wartet Kovalt Server derzeit nicht auf Cloud-Verbindungen? - "
     "Kovalt-Hilfecenter</a>",
     "Posibles causas:<br/><ul><li>El equipo está en suspensión</li><li>El equipo está sin "
     "conexión</li><li>La conectividad en la nube está deshabilitada</li></ul><br/><a "
     "href=\"%1$S\">¿Por qué Kovalt Server no está esperando conexiones en la nube? - Centro "
     "de ayuda de Kovalt</a>",
     "Causes possibles :<br/><ul><li>L'ordinateur est en veille</li><li>L'ordinateur est hors "
     "ligne</li><li>La connectivité cloud est désactivée</li></ul><br/><a "
     "href=\"%1$S\">Pourquoi Kovalt Server n'attend-il pas de connexions cloud en ce moment ? "
     "- Centre d'aide Kovalt</a>",
     "Possible causes:<br/><ul><li>Computer is asleep</li><li>Computer is "
     "offline</li><li>Cloud Connectivity is disabled</li></ul><br/><a href=\"%1$S\">Why is "
     "Kovalt Server not currently listening for cloud connections? - Kovalt Help Center</a>",
     "Possíveis causas:<br/><ul><li>O computador está em suspensão</li><li>O computador está "
     "off-line</li><li>A conectividade em nuvem está desativada</li></ul><br/><a "
     "href=\"%1$S\">Por que o Kovalt Server não está aguardando conexões em nuvem no momento? "
     "- Central de Ajuda da Kovalt</a>"},
    {"hostedremoteaccess_conn_err_relay_not_allowed",
     "Eine Peer-to-Peer-Verbindung konnte nicht hergestellt werden, und Kovalt Viewer ist so "
     "konfiguriert, dass keine weitergeleiteten Verbindungen zulässig sind.",
     "No se ha podido establecer una conexión punto a punto y Kovalt Viewer está configurado "
     "para no permitir conexiones retransmitidas.",
     "L'établissement d'une connexion pair à pair a échoué, et Kovalt Viewer est configuré "
     "pour ne pas autoriser les connexions relayées.",
     "Establishing a peer-to-peer connection failed, and Kovalt Viewer has been configured "
     "not to allow relayed connections.",
     "Falha ao estabelecer uma conexão ponto a ponto, e o Kovalt Viewer está configurado para "
     "não permitir conexões retransmitidas."},
    {"hostedremoteaccess_email_dlg_title", "Mit SSO anmelden", "Iniciar sesión con SSO",
     "Se connecter avec SSO", "Sign In with SSO", "Entrar com SSO"},
    {"hostedremoteaccess_email_label", "Bitte geben Sie Ihre SSO-E-Mail-Adresse ein",
     "Introduzca su correo electrónico de SSO", "Veuillez saisir votre adresse e-mail SSO",
     "Please enter your SSO email", "Digite seu e-mail de SSO"},
    {"hostedremoteaccess_err_admin_down_desc",
     "Kovalt Server kann die Kovalt-Dienste wegen dringender Wartungsarbeiten derzeit nicht "
     "erreichen.",
     "Kovalt Server no puede contactar actualmente con los servicios de Kovalt debido a "
     "tareas de mantenimiento esenciales.",
     "Kovalt Server ne peut actuellement pas contacter les services Kovalt en raison d'une "
     "maintenance essentielle.",
     "Kovalt Server cannot currently contact Kovalt services due to essential maintenance.",
     "No momento, o Kovalt Server não consegue contatar os serviços Kovalt devido a uma "
     "manutenção essencial."},
    {"hostedremoteaccess_err_duplicate_desc",
     "Eine andere Instanz von Kovalt Server ist mit denselben Anmeldedaten mit den "
     "Kovalt-Diensten verbunden.  Möglicherweise verwendet ein anderer Computer dieselbe "
     "eindeutige Kennung, zum Beispiel weil der Computer geklont wurde.",
     "Otra instancia de Kovalt Server está conectada a los servicios de Kovalt con las mismas "
     "credenciales.  Esto puede indicar que otro equipo usa el mismo identificador único, por "
     "ejemplo si el equipo se ha clonado.",
     "Une autre instance de Kovalt Server est connectée aux services Kovalt avec les mêmes "
     "identifiants.  Cela peut indiquer qu'un autre ordinateur utilise le même identifiant "
     "unique, par exemple si l'ordinateur a été cloné.",
     "Another instance of Kovalt Server is connected to Kovalt services using the same "
     "credentials.  This may indicate that another computer is using the same unique "
     "identifier, for example if the computer has been cloned.",
     "Outra instância do Kovalt Server está conectada aos serviços Kovalt com as mesmas "
     "credenciais.  Isso pode indicar que outro computador está usando o mesmo identificador "
     "exclusivo, por exemplo se o computador tiver sido clonado."},
    {"hostedremoteaccess_err_duplicate_sol",
     "Wenn dieser Fehler weiterhin auftritt, klicken Sie auf \"Beheben\", um den "
     "Kovalt-Diensten erneut beizutreten. Kovalt Server versucht nicht, den Kovalt-Diensten "
     "automatisch erneut beizutreten.",
     "Si este error persiste, pulse \"Resolver\" para volver a unirse a los servicios de "
     "Kovalt. Kovalt Server no intentará volver a unirse a los servicios de Kovalt "
     "automáticamente.",
     "Si cette erreur persiste, appuyez sur \"Résoudre\" pour rejoindre à nouveau les "
     "services Kovalt. Kovalt Server ne tentera pas de rejoindre automatiquement les services "
     "Kovalt.",
     "If this error persists, press \"Resolve\" to re-join Kovalt services. Kovalt Server "
     "will not attempt to rejoin Kovalt services automatically.",
     "Se este erro persistir, pressione \"Resolver\" para entrar novamente nos serviços "
     "Kovalt. O Kovalt Server não tentará entrar novamente nos serviços Kovalt "
     "automaticamente."},
    {"hostedremoteaccess_err_duplicate_title", "Kovalt Server wurde möglicherweise geklont",
     "Es posible que Kovalt Server se haya clonado", "Kovalt Server a peut-être été cloné",
     "Kovalt Server may have been cloned", "O Kovalt Server pode ter sido clonado"},
    {"hostedremoteaccess_err_gen_desc_fmt",
     "Die Kovalt-Dienste können nicht erreicht werden.  Die Fehlermeldung lautet:\n\n%S",
     "No se puede contactar con los servicios de Kovalt.  El mensaje de error es:\n\n%S",
     "Impossible de contacter les services Kovalt.  Le message d'erreur est :\n\n%S",
     "Kovalt services cannot be contacted.  The error message is:\n\n%S",
     "Não é possível contatar os serviços Kovalt.  A mensagem de erro é:\n\n%S"},
    {"hostedremoteaccess_err_gen_sol",
     "Wenn dieses Problem weiterhin besteht, registrieren Sie Kovalt Server erneut bei den "
     "Kovalt-Diensten, oder wenden Sie sich an den technischen Support von Kovalt.",
     "Si este problema persiste, vuelva a registrar Kovalt Server en los servicios de Kovalt "
     "o póngase en contacto con el soporte técnico de Kovalt.",
     "Si ce problème persiste, réenregistrez Kovalt Server auprès des services Kovalt ou "
     "contactez le support technique de Kovalt.",
     "If this problem persists, re-register Kovalt Server with Kovalt services or contact "
     "Kovalt technical support.",
     "Se este problema persistir, registre novamente o Kovalt Server nos serviços Kovalt ou "
     "entre em contato com o suporte técnico da Kovalt."},
    {"hostedremoteaccess_err_gen_title", "Fehler beim Verbinden mit den Kovalt-Diensten",
     "Error al conectar con los servicios de Kovalt", "Erreur de connexion aux services Kovalt",
     "Error connecting to Kovalt services", "Erro ao conectar aos serviços Kovalt"},
    {"hostedremoteaccess_err_network_desc",
     "Ein Netzwerkfehler hat verhindert, dass Kovalt Server die Kovalt-Dienste erreicht.",
     "Un error de red ha impedido que Kovalt Server contacte con los servicios de Kovalt.",
     "Une erreur réseau a empêché Kovalt Server de contacter les services Kovalt.",
     "A networking error has prevented Kovalt Server from contacting Kovalt services.",
     "Um erro de rede impediu que o Kovalt Server contatasse os serviços Kovalt."},
    {"hostedremoteaccess_err_network_sol",
     "Kovalt Server verbindet sich wieder mit den Kovalt-Diensten, sobald die "
     "Netzwerkverbindung wiederhergestellt ist. Wenn dieses Problem weiterhin besteht, "
     "registrieren Sie Kovalt Server erneut, oder wenden Sie sich an den technischen Support "
     "von Kovalt.",
     "Kovalt Server se volverá a conectar a los servicios de Kovalt en cuanto se recupere la "
     "conectividad de red. Si este problema persiste, vuelva a registrar Kovalt Server o "
     "póngase en contacto con el soporte técnico de Kovalt.",
     "Kovalt Server se reconnectera aux services Kovalt dès que la connectivité réseau sera "
     "rétablie. Si ce problème persiste, réenregistrez Kovalt Server ou contactez le support "
     "technique de Kovalt.",
     "Kovalt Server will reconnect to Kovalt services as soon as network connectivity is "
     "regained. If this problem persists, re-register Kovalt Server or contact Kovalt "
     "technical support.",
     "O Kovalt Server se reconectará aos serviços Kovalt assim que a conectividade de rede "
     "for restabelecida. Se este problema persistir, registre novamente o Kovalt Server ou "
     "entre em contato com o suporte técnico da Kovalt."},
    {"hostedremoteaccess_err_network_title", "Vorübergehend von den Kovalt-Diensten getrennt",
     "Desconectado temporalmente de los servicios de Kovalt",
     "Temporairement déconnecté des services Kovalt",
     "Temporarily disconnected from Kovalt services",
     "Temporariamente desconectado dos serviços Kovalt"},
    {"hostedremoteaccess_err_obsolete_desc",
     "Sie müssen Kovalt Server auf eine neuere Version aktualisieren, damit Verbindungen zu "
     "diesem Computer hergestellt werden können.",
     "Debe actualizar Kovalt Server a una versión posterior para que se puedan establecer "
     "conexiones con este equipo.",
     "Vous devez mettre à jour Kovalt Server vers une version plus récente pour que des "
     "connexions puissent être établies avec cet ordinateur.",
     "You must update Kovalt Server to a later version in order that connections may be "
     "established to this computer.",
     "Você precisa atualizar o Kovalt Server para uma versão mais recente para que conexões "
     "possam ser estabelecidas com este computador."},
    {"hostedremoteaccess_err_obsolete_sol", "Bitte jetzt aktualisieren.", "Actualice ahora.",
     "Veuillez effectuer la mise à jour maintenant.", "Please update now.", "Atualize agora."},
    {"hostedremoteaccess_err_obsolete_title", "Aktualisierung von Kovalt Server erforderlich",
     "Es necesario actualizar Kovalt Server", "Mise à jour de Kovalt Server requise",
     "Kovalt Server update required", "Atualização do Kovalt Server necessária"},
    {"hostedremoteaccess_joincloud_alreadyjoined",
     "Kovalt Server ist dem Team bereits beigetreten.", "Kovalt Server ya está unido al equipo.",
     "Kovalt Server a déjà rejoint l'équipe.", "Kovalt Server is already joined to the team.",
     "O Kovalt Server já faz parte da equipe."},
    {"hostedremoteaccess_joincloud_badcomputername",
     "Registrierung bei den Diensten wegen eines ungültigen Computernamens nicht möglich",
     "No se puede registrar en los servicios debido a un nombre de equipo no válido",
     "Impossible de s'enregistrer auprès des services : nom d'ordinateur invalide",
     "Unable to register with the services due to invalid computer name",
     "Não é possível registrar nos serviços devido a um nome de computador inválido"},
    {"hostedremoteaccess_joincloud_groupserror",
     "Beim Beitreten zu den angegebenen Gruppen ist ein Fehler aufgetreten",
     "Se ha producido un error al unirse a los grupos especificados",
     "Une erreur s'est produite lors de l'ajout aux groupes indiqués",
     "There was an error joining the specified groups",
     "Ocorreu um erro ao entrar nos grupos especificados"},
    {"hostedremoteaccess_joincloud_network", "Ein Netzwerkfehler ist aufgetreten. Details:",
     "Se ha producido un error de red. Detalles:", "Une erreur réseau s'est produite. Détails :",
     "A networking error has occurred. Details:", "Ocorreu um erro de rede. Detalhes:"},
    {"hostedremoteaccess_joincloud_obsolete",
     "Kovalt Server muss auf eine neuere Version aktualisiert werden, um einem Team "
     "beizutreten.",
     "Kovalt Server debe actualizarse a una versión posterior para unirse a un equipo.",
     "Kovalt Server doit être mis à jour vers une version plus récente pour rejoindre une "
     "équipe.",
     "Kovalt Server must be updated to a later version in order to join a team.",
     "O Kovalt Server deve ser atualizado para uma versão mais recente para entrar em uma "
     "equipe."},
    {"hostedremoteaccess_joincloud_retrybackoff_fmt",
     "Neuer Versuch in %S wegen Auslastung der Kovalt-Dienste...",
     "Reintentando en %S debido a la carga de los servicios de Kovalt...",
     "Nouvelle tentative dans %S en raison de la charge des services Kovalt...",
     "Retrying in %S due to load on Kovalt services...",
     "Tentando novamente em %S devido à carga nos serviços Kovalt..."},
    {"hostedremoteaccess_joincloud_serviceonly",
     "Nur Kovalt Server im Dienstmodus kann einem Team beitreten.",
     "Solo Kovalt Server en modo de servicio puede unirse a un equipo.",
     "Seul Kovalt Server en mode service peut rejoindre une équipe.",
     "Only Kovalt Server in Service Mode can join a team.",
     "Somente o Kovalt Server no modo de serviço pode entrar em uma equipe."},
    {"hostedremoteaccess_joincloud_tokeninvalid", "Das Token ist ungültig oder abgelaufen.",
     "El token no es válido o ha caducado.", "Le jeton est invalide ou a expiré.",
     "The token is invalid or has expired.", "O token é inválido ou expirou."},
    {"hostedremoteaccess_joincloud_usage",
     "Dieses Gerät einem Team hinzufügen, um Cloud-Verbindungen zu ermöglichen, optional in "
     "die Gruppen %2$S und optional unter dem Namen %3$S. Das Token %1$S erhalten Sie online "
     "in Ihrem Kovalt-Konto, oder geben Sie den Pfad zu einer JSON-Datei an.",
     "Agregar este dispositivo a un equipo para habilitar la conectividad en la nube, "
     "opcionalmente a los grupos %2$S y opcionalmente con el nombre %3$S. Obtenga el token "
     "%1$S de su cuenta de Kovalt en línea o indique la ruta de un archivo JSON.",
     "Ajouter cet appareil à une équipe pour activer la connectivité cloud, éventuellement "
     "dans les groupes %2$S et éventuellement sous le nom %3$S. Obtenez le jeton %1$S depuis "
     "votre compte Kovalt en ligne, ou indiquez le chemin d'un fichier JSON.",
     "Add this device to a team to enable cloud connectivity, optionally adding to groups "
     "%2$S and optionally naming as %3$S. Obtain the token %1$S from your Kovalt account "
     "online, or pass the path to a JSON file.",
     "Adicionar este dispositivo a uma equipe para ativar a conectividade em nuvem, "
     "opcionalmente aos grupos %2$S e opcionalmente com o nome %3$S. Obtenha o token %1$S na "
     "sua conta Kovalt on-line ou informe o caminho de um arquivo JSON."},
    {"hostedremoteaccess_leavecloud_notjoined", "Der Computer ist keinem Team beigetreten.",
     "El equipo no está unido a ningún equipo de trabajo.",
     "L'ordinateur n'a rejoint aucune équipe.", "The computer is not joined to a team.",
     "O computador não faz parte de uma equipe."},
    {"hostedremoteaccess_leavecloud_usage", "Dieses Gerät aus dem Team entfernen.",
     "Quitar este dispositivo del equipo.", "Retirer cet appareil de l'équipe.",
     "Remove this device from the team.", "Remover este dispositivo da equipe."},
    {"hostedremoteaccess_mandatory2fa",
     "Mindestens ein Team verlangt, dass Sie für Ihr Konto die Bestätigung in zwei Schritten "
     "aktivieren.\nDanach müssen Sie sich erneut anmelden, um auf diese Teams zuzugreifen.",
     "Uno o varios equipos requieren que active la verificación en dos pasos en su cuenta.\n"
     "Después deberá volver a iniciar sesión para acceder a esos equipos.",
     "Une ou plusieurs équipes exigent que vous activiez la validation en deux étapes sur "
     "votre compte.\nVous devrez ensuite vous reconnecter pour accéder à ces équipes.",
     "One or more teams require you to enable 2-step verification on your account.\nYou must "
     "then sign in again to access these teams.",
     "Uma ou mais equipes exigem que você ative a verificação em duas etapas na sua conta.\n"
     "Depois, você precisará entrar novamente para acessar essas equipes."},
    {"hostedremoteaccess_mandatory2fa_link", "So geht's", "Más información", "En savoir plus",
     "Find out how", "Saiba como"},
    {"hostedremoteaccess_mandatory2fa_reauth_link", "Erneut anmelden", "Volver a iniciar sesión",
     "Se reconnecter", "Sign in again", "Entrar novamente"},
    {"hostedremoteaccess_no_auth_desc",
     "Kovalt Server ist so konfiguriert, dass Verbindungen angenommen werden, ohne dass "
     "Benutzer ein Kennwort eingeben müssen. Für Cloud-Verbindungen ist dies nicht zulässig.",
     "Kovalt Server está configurado para aceptar conexiones sin que los usuarios tengan que "
     "introducir una contraseña. Esto no está permitido para las conexiones en la nube.",
     "Kovalt Server est configuré pour accepter des connexions sans que les utilisateurs "
     "aient à saisir un mot de passe. Cela n'est pas autorisé pour les connexions cloud.",
     "Kovalt Server has been configured to accept connections without requiring users to "
     "enter a password. This is not permitted for Cloud connections.",
     "O Kovalt Server está configurado para aceitar conexões sem exigir que os usuários "
     "digitem uma senha. Isso não é permitido para conexões em nuvem."},
    {"hostedremoteaccess_no_auth_sol",
     "Wählen Sie zur Behebung ein geeignetes Authentifizierungsschema, oder lassen Sie keine "
     "Cloud-Verbindungen zu.",
     "Para resolver este problema, seleccione un esquema de autenticación adecuado o no "
     "permita las conexiones en la nube.",
     "Pour résoudre ce problème, sélectionnez un schéma d'authentification approprié ou "
     "interdisez les connexions cloud.",
     "To resolve this issue, select a suitable authentication scheme, or disallow Cloud "
     "connections.",
     "Para resolver este problema, selecione um esquema de autenticação adequado ou não "
     "permita conexões em nuvem."},
    {"hostedremoteaccess_no_ciphers_desc",
     "Für Kovalt Server sind keine Sicherheitsschemata konfiguriert. Für Cloud-Verbindungen "
     "ist dies nicht zulässig.",
     "Kovalt Server no tiene configurado ningún esquema de seguridad. Esto no está permitido "
     "para las conexiones en la nube.",
     "Aucun schéma de sécurité n'est configuré pour Kovalt Server. Cela n'est pas autorisé "
     "pour les connexions cloud.",
     "Kovalt Server does not have any security schemes configured for use. This is not "
     "permitted for Cloud connections.",
     "O Kovalt Server não tem nenhum esquema de segurança configurado. Isso não é permitido "
     "para conexões em nuvem."},
    {"hostedremoteaccess_no_ciphers_sol",
     "Konfigurieren Sie Kovalt Server zur Behebung so, dass Verschlüsselung verwendet wird.",
     "Para resolver este problema, configure Kovalt Server para que use cifrado.",
     "Pour résoudre ce problème, configurez Kovalt Server pour qu'il utilise le chiffrement.",
     "To resolve this issue, configure Kovalt Server to use encryption.",
     "Para resolver este problema, configure o Kovalt Server para usar criptografia."},
    {"hostedremoteaccess_no_ciphers_title",
     "Sicherheitseinstellungen von Kovalt Server nicht konfiguriert",
     "Configuración de seguridad de Kovalt Server no configurada",
     "Paramètres de sécurité de Kovalt Server non configurés",
     "Kovalt Server security settings not configured",
     "Configurações de segurança do Kovalt Server não configuradas"},
    {"hostedremoteaccess_param_allowcloudrelay",
     "Cloud-Verbindungen erlauben, Daten über Kovalt-Dienste weiterzuleiten, wenn keine "
     "Peer-to-Peer-Verbindung möglich ist (Cloud-Verbindungen sind "
     "Ende-zu-Ende-verschlüsselt, und die Schlüssel verlassen nie Ihr Gerät, sodass Kovalt "
     "weitergeleitete Daten niemals lesen kann).",
     "Permitir que las conexiones en la nube retransmitan datos a través de los servicios de "
     "Kovalt cuando no sea posible la conectividad punto a punto (las conexiones en la nube "
     "están cifradas de extremo a extremo y las claves nunca salen de su dispositivo, por lo "
     "que Kovalt nunca puede leer los datos retransmitidos).",
     "Autoriser les connexions cloud à relayer les données via les services Kovalt lorsque la "
     "connectivité pair à pair est impossible (les connexions cloud sont chiffrées de bout en "
     "bout et les clés ne quittent jamais votre appareil, Kovalt ne peut donc jamais lire les "
     "données relayées).",
     "Allow cloud connections to relay data via Kovalt services, when peer-to-peer "
     "connectivity is not possible (cloud connections are end-to-end encrypted, and the keys "
     "never leave your device, so Kovalt is never able to read relayed data).",
     "Permitir que as conexões em nuvem retransmitam dados por meio dos serviços Kovalt "
     "quando a conectividade ponto a ponto não for possível (as conexões em nuvem são "
     "criptografadas de ponta a ponta e as chaves nunca saem do seu dispositivo, portanto a "
     "Kovalt nunca consegue ler os dados retransmitidos)."},
    {"hostedremoteaccess_param_allowcloudrfb",
     "Nur Kovalt Server im Dienstmodus. Cloud-Verbindungen über Kovalt-Dienste zulassen.",
     "Solo Kovalt Server en modo de servicio. Permitir conexiones en la nube a través de los "
     "servicios de Kovalt.",
     "Kovalt Server en mode service uniquement. Autoriser les connexions cloud via les "
     "services Kovalt.",
     "Kovalt Server in Service Mode only. Allow cloud connections via Kovalt services.",
     "Somente Kovalt Server no modo de serviço. Permitir conexões em nuvem por meio dos "
     "serviços Kovalt."},
    {"hostedremoteaccess_param_allowsignin",
     "Benutzern erlauben, sich mit einem Kovalt-Konto anzumelden, um Verbindungen zu "
     "synchronisieren und Remote-Geräte zu finden.",
     "Permitir que los usuarios inicien sesión con una cuenta de Kovalt para sincronizar "
     "conexiones y descubrir dispositivos remotos.",
     "Autoriser les utilisateurs à se connecter avec un compte Kovalt pour synchroniser les "
     "connexions et découvrir des appareils distants.",
     "Allow users to sign in with a Kovalt account to sync connections and discover remote "
     "devices.",
     "Permitir que os usuários entrem com uma conta Kovalt para sincronizar conexões e "
     "descobrir dispositivos remotos."},
    {"hostedremoteaccess_param_max_servers_to_list",
     "Höchstzahl der in einem Team aufgelisteten Geräte, oder 0 für den von den "
     "Kovalt-Diensten festgelegten Standardwert.",
     "Número máximo de dispositivos que se enumeran en un equipo, o 0 para usar el valor "
     "predeterminado de los servicios de Kovalt.",
     "Nombre maximal d'appareils à lister dans une équipe, ou 0 pour utiliser la valeur par "
     "défaut définie par les services Kovalt.",
     "Maximum number of devices to list in a team, or 0 to use the default value set by "
     "Kovalt services.",
     "Número máximo de dispositivos a listar em uma equipe, ou 0 para usar o valor padrão "
     "definido pelos serviços Kovalt."},
    {"hostedremoteaccess_param_oidc_timeout",
     "Die Anzahl der Sekunden, die bei SSO auf eine Antwort des Identitätsanbieters gewartet "
     "wird, oder 0 für unbegrenztes Warten",
     "El número de segundos que se espera una respuesta del proveedor de identidad al usar "
     "SSO, o 0 para esperar indefinidamente",
     "Le nombre de secondes d'attente d'une réponse du fournisseur d'identité lors de "
     "l'utilisation de SSO, ou 0 pour attendre indéfiniment",
     "The number of seconds to wait for a response from the identity provider when using SSO, "
     "or 0 to wait indefinitely",
     "O número de segundos de espera por uma resposta do provedor de identidade ao usar SSO, "
     "ou 0 para esperar indefinidamente"},
    {"hostedremoteaccess_param_showteamgroups", "Die Online-Teamgruppen anzeigen.",
     "Mostrar los grupos del equipo en línea.", "Afficher les groupes d'équipe en ligne.",
     "Show the online team groups.", "Mostrar os grupos on-line da equipe."},
    {"hostedremoteaccess_parlo_close", "Schließen", "Cerrar", "Fermer", "Close", "Fechar"},
    {"hostedremoteaccess_parlo_code_expired", "Dieser Code ist abgelaufen",
     "Este código ha caducado", "Ce code a expiré", "This code has expired", "Este código expirou"},
    {"hostedremoteaccess_parlo_code_generated_html",
     "Dies ist Ihr eindeutiger Gerätecode. Er ist <b>%D</b> Sekunden lang gültig. Nach Ablauf "
     "müssen Sie einen neuen erzeugen.",
     "Este es el código único de su dispositivo; será válido durante <b>%D</b> segundos. Una "
     "vez caducado, deberá generar uno nuevo.",
     "Voici le code unique de votre appareil ; il sera valable <b>%D</b> secondes. Une fois "
     "expiré, vous devrez en générer un nouveau.",
     "This is your unique device code, it will be valid for <b>%D</b> seconds. Once expired "
     "you will need to generate a new one.",
     "Este é o código exclusivo do seu dispositivo; ele será válido por <b>%D</b> segundos. "
     "Depois de expirar, você precisará gerar um novo."},
    {"hostedremoteaccess_parlo_explanation",
     "Erzeugen und teilen Sie Ihren eindeutigen Code, damit sich ein anderer Benutzer mit "
     "Ihrem Gerät verbinden kann.",
     "Genere y comparta su código único para permitir que otro usuario se conecte a su "
     "dispositivo.",
     "Générez et partagez votre code unique pour permettre à un autre utilisateur de se "
     "connecter à votre appareil.",
     "Generate and share your unique code to allow another user to connect to your device.",
     "Gere e compartilhe seu código exclusivo para permitir que outro usuário se conecte ao "
     "seu dispositivo."},
    {"hostedremoteaccess_parlo_gen_error", "Code konnte nicht erzeugt werden",
     "No se ha podido generar el código", "Impossible de générer le code",
     "Failed to generate code", "Falha ao gerar o código"},
    {"hostedremoteaccess_parlo_generate_code", "Code erzeugen", "Generar código", "Générer un code",
     "Generate code", "Gerar código"},
    {"hostedremoteaccess_parlo_inbound_param",
     "Eingehende Gastverbindungen zu diesem Gerät über Parlo zulassen.",
     "Permitir conexiones de invitados entrantes a este dispositivo a través de Parlo.",
     "Autoriser les connexions invitées entrantes vers cet appareil via Parlo.",
     "Allow inbound guest connections to this device via Parlo.",
     "Permitir conexões de convidados de entrada para este dispositivo via Parlo."},
    {"hostedremoteaccess_parlo_invalid_code",
     "Ungültiger Code eingegeben.\nBitte prüfen Sie ihn, und versuchen Sie es erneut.",
     "Se ha introducido un código no válido.\nCompruébelo e inténtelo de nuevo.",
     "Code saisi invalide.\nVeuillez vérifier et réessayer.",
     "Invalid code entered.\nPlease check and try again.",
     "Código inválido inserido.\nVerifique e tente novamente."},
    {"hostedremoteaccess_parlo_refresh", "Aktualisieren", "Actualizar", "Actualiser", "Refresh",
     "Atualizar"},
    {"hostedremoteaccess_parlo_starting", "Verbindung wird hergestellt...",
     "Estableciendo conexión...", "Établissement de la connexion...", "Establishing connection...",
     "Estabelecendo conexão..."},
    {"hostedremoteaccess_proxy_desc1",
     "Kovalt Server konnte den konfigurierten Proxy nicht verwenden.",
     "Kovalt Server no ha podido usar el proxy configurado.",
     "Kovalt Server n'a pas pu utiliser le proxy configuré.",
     "Kovalt Server was unable to use the configured proxy.",
     "O Kovalt Server não conseguiu usar o proxy configurado."},
    {"hostedremoteaccess_proxy_desc2_auth_failed",
     "Kovalt Server ist mit falschen Anmeldedaten für den Proxy konfiguriert.",
     "Kovalt Server está configurado con credenciales incorrectas para el proxy.",
     "Kovalt Server est configuré avec des identifiants incorrects pour le proxy.",
     "Kovalt Server is configured with incorrect credentials for the proxy.",
     "O Kovalt Server está configurado com credenciais incorretas para o proxy."},
    {"hostedremoteaccess_proxy_desc2_permissions",
     "Der Proxy hat die Verbindung zu den Kovalt-Diensten verweigert.",
     "El proxy se ha negado a conectarse a los servicios de Kovalt.",
     "Le proxy a refusé de se connecter aux services Kovalt.",
     "The proxy refused to connect to Kovalt services.",
     "O proxy se recusou a conectar aos serviços Kovalt."},
    {"hostedremoteaccess_proxy_desc2_protocol", "Ursache ist ein Fehler im Proxy-Protokoll.",
     "Esto se debe a un error del protocolo del proxy.",
     "Cela est dû à une erreur du protocole du proxy.", "This is due to a proxy protocol error.",
     "Isso se deve a um erro de protocolo do proxy."},
    {"hostedremoteaccess_proxy_desc2_unsupported_pass",
     "Der Proxy verlangt eine nicht unterstützte Authentifizierungsmethode.",
     "El proxy requiere un método de autenticación no admitido.",
     "Le proxy exige une méthode d'authentification non prise en charge.",
     "The proxy requires an unsupported authentication method.",
     "O proxy exige um método de autenticação sem suporte."},
    {"hostedremoteaccess_proxy_sol_auth_required",
     "Kovalt Server muss mit dem richtigen Benutzernamen und Kennwort für den Proxy "
     "konfiguriert werden.",
     "Kovalt Server debe configurarse con el nombre de usuario y la contraseña correctos del "
     "proxy.",
     "Kovalt Server doit être configuré avec le nom d'utilisateur et le mot de passe corrects "
     "du proxy.",
     "Kovalt Server must be configured with the correct proxy username and password.",
     "O Kovalt Server deve ser configurado com o nome de usuário e a senha corretos do proxy."},
    {"hostedremoteaccess_proxy_sol_reconfigure",
     "Konfigurieren Sie Kovalt Server für einen anderen Proxy.",
     "Vuelva a configurar Kovalt Server para que use otro proxy.",
     "Reconfigurez Kovalt Server pour utiliser un autre proxy.",
     "Reconfigure Kovalt Server to use a different proxy.",
     "Reconfigure o Kovalt Server para usar um proxy diferente."},
    {"hostedremoteaccess_proxy_sol_reconfigure_proxy",
     "Oder der Proxy muss so konfiguriert werden, dass er Verbindungen zu den Kovalt-Diensten "
     "zulässt.",
     "O bien, el proxy debe configurarse para permitir conexiones a los servicios de Kovalt.",
     "Ou bien, le proxy doit être reconfiguré pour autoriser les connexions aux services "
     "Kovalt.",
     "Or, the proxy must be reconfigured to allow connections to Kovalt services.",
     "Ou então o proxy deve ser reconfigurado para permitir conexões aos serviços Kovalt."},
    {"hostedremoteaccess_query_parlo_checklist_1_html",
     "Ich vertraue <b>diesem Benutzer</b>, der sich mit meinem Gerät verbindet.",
     "Confío en <b>este usuario</b> que se está conectando a mi dispositivo.",
     "Je fais confiance à <b>cet utilisateur</b> qui se connecte à mon appareil.",
     "I trust <b>this user</b> that is connecting to my device.",
     "Eu confio <b>neste usuário</b> que está se conectando ao meu dispositivo."},
    {"hostedremoteaccess_query_parlo_checklist_2",
     "Ich habe alle Fenster mit vertraulichen Informationen geschlossen.",
     "He cerrado todas las ventanas que muestran información confidencial.",
     "J'ai fermé toutes les fenêtres affichant des informations sensibles.",
     "I have closed any windows showing sensitive information.",
     "Fechei todas as janelas que mostram informações confidenciais."},
    {"hostedremoteaccess_query_parlo_checklist_3",
     "Mir ist bewusst, dass dieser Benutzer meine Tastatur und Maus verwenden kann.",
     "Acepto que este usuario podrá usar mi teclado y mi ratón.",
     "Je reconnais que cet utilisateur pourra utiliser mon clavier et ma souris.",
     "I acknowledge that this user will be able to use my keyboard and mouse.",
     "Reconheço que este usuário poderá usar meu teclado e mouse."},
    {"hostedremoteaccess_query_parlo_checklist_4",
     "Mir ist bewusst, dass dieser Benutzer Administratorzugriff erlangen und Dateien an mein "
     "Gerät senden und von dort empfangen kann.",
     "Soy consciente de que este usuario puede obtener acceso de administrador y enviar y "
     "recibir archivos a y desde mi dispositivo.",
     "Je sais que cet utilisateur peut obtenir un accès administrateur et envoyer et recevoir "
     "des fichiers vers et depuis mon appareil.",
     "I am aware that this user may gain administrative access and can send and receive files "
     "to and from my device.",
     "Estou ciente de que este usuário pode obter acesso de administrador e enviar e receber "
     "arquivos para e do meu dispositivo."},
    {"hostedremoteaccess_query_parlo_checklist_agree",
     "Ich stimme den obigen Aussagen zu und bin bereit fortzufahren.",
     "Estoy de acuerdo con las afirmaciones anteriores y listo para continuar.",
     "J'accepte les affirmations ci-dessus et je suis prêt à continuer.",
     "I agree with the above statements and I am ready to proceed.",
     "Concordo com as afirmações acima e estou pronto para continuar."},
    {"hostedremoteaccess_query_parlo_checklist_title",
     "Dieser Benutzer kann Ihren Bildschirm sehen und Ihr Gerät steuern.",
     "Este usuario podrá ver su pantalla y controlar su dispositivo.",
     "Cet utilisateur pourra voir votre écran et contrôler votre appareil.",
     "This user will be able to see your screen and control your device.",
     "Este usuário poderá ver sua tela e controlar seu dispositivo."},
    {"hostedremoteaccess_query_parlo_confirm_heading", "Schützen Sie sich vor Betrug",
     "Protéjase contra estafas y fraudes", "Protégez-vous contre les arnaques et la fraude",
     "Protecting yourself from scams and fraud", "Proteja-se contra golpes e fraudes"},
    {"hostedremoteaccess_query_parlo_confirm_scam_warning_1_html",
     "Fernzugriff kann für <b>Betrug</b> und <b>betrügerische Aktivitäten</b> missbraucht "
     "werden. ",
     "El acceso remoto puede usarse para <b>estafas</b> y <b>actividades fraudulentas</b>. ",
     "L'accès à distance peut être utilisé pour des <b>arnaques</b> et des <b>activités "
     "frauduleuses</b>. ",
     "Remote access can be used for <b>scamming</b> and <b>fraudulent activities</b>. ",
     "O acesso remoto pode ser usado para <b>golpes</b> e <b>atividades fraudulentas</b>. "},
    {"hostedremoteaccess_query_parlo_confirm_scam_warning_2",
     "Seien Sie immer vorsichtig, wenn Sie aufgefordert werden, Zugriff auf Ihre Geräte zu "
     "gewähren, besonders wenn Sie keine Verbindungsanfrage erwartet haben. ",
     "Tenga siempre cuidado cuando le pidan compartir el acceso a sus dispositivos, sobre "
     "todo si no esperaba una solicitud de conexión. ",
     "Soyez toujours prudent lorsqu'on vous demande de partager l'accès à vos appareils, "
     "surtout si vous n'attendiez pas de demande de connexion. ",
     "Always be careful when asked to share access to your devices, especially if you were "
     "not expecting a connection request. ",
     "Tenha sempre cuidado ao ser solicitado a compartilhar o acesso aos seus dispositivos, "
     "principalmente se você não esperava uma solicitação de conexão. "},
    {"hostedremoteaccess_query_parlo_confirm_scam_warning_3_html",
     "Geben Sie <b>niemals vertrauliche Informationen weiter</b> und gewähren Sie niemandem "
     "Zugriff, wenn Sie nicht absolut sicher sind, dass die Person ist, wer sie zu sein "
     "vorgibt. ",
     "Asegúrese de <b>no compartir nunca información confidencial</b> ni conceder acceso a "
     "nadie si no está completamente seguro de que es quien dice ser. ",
     "Veillez à <b>ne jamais partager d'informations sensibles</b> et à n'accorder l'accès à "
     "personne si vous n'êtes pas absolument certain de son identité. ",
     "Ensure you <b>never share sensitive information</b> or grant access to someone if you "
     "are not completely certain they are who they claim to be. ",
     "Certifique-se de <b>nunca compartilhar informações confidenciais</b> nem conceder "
     "acesso a alguém se você não tiver certeza absoluta de que a pessoa é quem diz ser. "},
    {"hostedremoteaccess_query_parlo_confirm_scam_warning_4",
     "Wenn Sie unsicher sind, wenden Sie sich an die Organisation, die den Support anbietet, "
     "um zu bestätigen, dass die Anfrage echt ist.",
     "Si tiene dudas, póngase en contacto con la organización que ofrece el soporte para "
     "confirmar que la solicitud es auténtica.",
     "En cas de doute, contactez l'organisation qui propose l'assistance pour confirmer que "
     "la demande est authentique.",
     "If you are unsure, contact the organization offering support to confirm the request is "
     "genuine.",
     "Se tiver dúvidas, entre em contato com a organização que oferece o suporte para "
     "confirmar que a solicitação é genuína."},
    {"hostedremoteaccess_query_parlo_requesting_user",
     "DIESER BENUTZER FORDERT GASTZUGRIFF AUF IHR GERÄT AN:",
     "ESTE USUARIO SOLICITA ACCESO DE INVITADO A SU DISPOSITIVO:",
     "CET UTILISATEUR DEMANDE UN ACCÈS INVITÉ À VOTRE APPAREIL :",
     "THIS USER IS REQUESTING GUEST ACCESS TO YOUR DEVICE:",
     "ESTE USUÁRIO ESTÁ SOLICITANDO ACESSO DE CONVIDADO AO SEU DISPOSITIVO:"},
    {"hostedremoteaccess_refresh_button", "Kovalt-Dienste aktualisieren",
     "Actualizar los servicios de Kovalt", "Actualiser les services Kovalt",
     "Refresh Kovalt Services", "Atualizar os serviços Kovalt"},
    {"hostedremoteaccess_restriction_unknown",
     "Der Zugriff auf eines oder mehrere Ihrer Teams wird verweigert.",
     "Se deniega el acceso a uno o varios de sus equipos.",
     "L'accès à une ou plusieurs de vos équipes est refusé.",
     "Access to one or more of your teams is denied.",
     "O acesso a uma ou mais de suas equipes foi negado."},
    {"hostedremoteaccess_serveroptions_enablecheckbox_text", "Cloud-Verbindungen zulassen",
     "Permitir conexiones en la nube", "Autoriser les connexions cloud", "Allow cloud connections",
     "Permitir conexões em nuvem"},
    {"hostedremoteaccess_session_terminated", "Sitzung durch Kovalt-Dienste beendet",
     "Sesión finalizada por los servicios de Kovalt", "Session terminée par les services Kovalt",
     "Session terminated by Kovalt Services", "Sessão encerrada pelos serviços Kovalt"},
    {"hostedremoteaccess_signin_disabled", "Das Konto ist deaktiviert",
     "La cuenta está deshabilitada", "Le compte est désactivé", "The account is disabled",
     "A conta está desativada"},
    {"hostedremoteaccess_signin_failed", "Anmeldung am Konto fehlgeschlagen",
     "No se ha podido iniciar sesión en la cuenta", "Échec de la connexion au compte",
     "Failed to sign in to account", "Falha ao entrar na conta"},
    {"hostedremoteaccess_signin_failed_network",
     "Anmeldung am Konto wegen eines Netzwerkfehlers fehlgeschlagen",
     "No se ha podido iniciar sesión en la cuenta debido a un error de red",
     "Échec de la connexion au compte en raison d'une erreur réseau",
     "Failed to sign in to account due to a network error",
     "Falha ao entrar na conta devido a um erro de rede"},
    {"hostedremoteaccess_signin_failed_timeout",
     "Zeitüberschreitung bei der Authentifizierung; bitte geben Sie Ihr Kennwort erneut ein.",
     "Se ha agotado el tiempo de autenticación; vuelva a introducir su contraseña.",
     "Le délai d'authentification a expiré ; veuillez saisir à nouveau votre mot de passe.",
     "Authentication timed out; please enter your password again.",
     "A autenticação expirou; digite sua senha novamente."},
    {"hostedremoteaccess_signin_incorrect",
     "Entweder wurde die E-Mail-Adresse nicht erkannt, oder das Kennwort war falsch",
     "No se ha reconocido la dirección de correo electrónico o la contraseña era incorrecta",
     "L'adresse e-mail n'a pas été reconnue ou le mot de passe était incorrect",
     "Either the email address was not recognised, or the password was incorrect",
     "O endereço de e-mail não foi reconhecido ou a senha estava incorreta"},
    {"hostedremoteaccess_signin_incorrect_code", "Der Code ist falsch", "El código es incorrecto",
     "Le code est incorrect", "The code is incorrect", "O código está incorreto"},
    {"hostedremoteaccess_signin_toomany", "Zu viele fehlgeschlagene Anfragen von dieser IP-Adresse",
     "Demasiadas solicitudes fallidas desde esta dirección IP",
     "Trop de demandes ayant échoué depuis cette adresse IP",
     "Too many failed requests from this IP address",
     "Muitas solicitações com falha deste endereço IP"},
    {"hostedremoteaccess_signin_unsupported_factors_html_fmt",
     "Diese Version von Zel unterstützt die von Ihnen gewählten Methoden der Bestätigung in "
     "zwei Schritten nicht. Bitte <a href=\"%1$S\">aktualisieren</a> Sie, um sich anzumelden, "
     "oder <a href=\"%2$S\">wählen Sie andere Methoden</a>.",
     "Esta versión de Zel no admite los métodos de verificación en dos pasos que ha elegido. "
     "<a href=\"%1$S\">Actualice</a> para iniciar sesión o <a href=\"%2$S\">elija otros "
     "métodos</a>.",
     "Cette version de Zel ne prend pas en charge les méthodes de validation en deux étapes "
     "que vous avez choisies. Veuillez <a href=\"%1$S\">mettre à jour</a> pour vous "
     "connecter, ou <a href=\"%2$S\">choisir d'autres méthodes</a>.",
     "This version of Zel doesn't support the 2-step methods you've chosen. Please <a "
     "href=\"%1$S\">upgrade</a> to sign in, or <a href=\"%2$S\">choose different methods</a>.",
     "Esta versão do Zel não oferece suporte aos métodos de verificação em duas etapas que "
     "você escolheu. <a href=\"%1$S\">Atualize</a> para entrar ou <a href=\"%2$S\">escolha "
     "outros métodos</a>."},
    {"hostedremoteaccess_signinagain_2fa",
     "Für dieses Konto wurde die Bestätigung in zwei Schritten aktiviert.",
     "Se ha habilitado la verificación en dos pasos para esta cuenta.",
     "La validation en deux étapes a été activée pour ce compte.",
     "2-step verification has been enabled for this account.",
     "A verificação em duas etapas foi ativada para esta conta."},
    {"hostedremoteaccess_signinagain_email", "Die E-Mail-Adresse des Kontos hat sich geändert.",
     "El correo electrónico de la cuenta ha cambiado.", "L'adresse e-mail du compte a changé.",
     "The account email has changed.", "O e-mail da conta foi alterado."},
    {"hostedremoteaccess_signinagain_general", "Cloud-Verbindung unterbrochen.",
     "Se ha perdido la conectividad en la nube.", "Connectivité cloud perdue.",
     "Cloud connectivity lost.", "Conectividade em nuvem perdida."},
    {"hostedremoteaccess_signinagain_link", "Erneut anmelden", "Volver a iniciar sesión",
     "Se reconnecter", "Sign in again", "Entrar novamente"},
    {"hostedremoteaccess_signinagain_passwd", "Das Kennwort des Kontos hat sich geändert.",
     "La contraseña de la cuenta ha cambiado.", "Le mot de passe du compte a changé.",
     "The account password has changed.", "A senha da conta foi alterada."},
    {"hostedremoteaccess_slug_dlg_title", "Anmelden: Organisationskennung",
     "Iniciar sesión: identificador de la organización",
     "Connexion : identifiant de l'organisation", "Sign In: Organization Identifier",
     "Entrar: identificador da organização"},
    {"hostedremoteaccess_slug_label",
     "Bitte geben Sie die OIDC-Kennung Ihrer Organisation an - weitere Informationen erhalten "
     "Sie von Ihrem Systemadministrator",
     "Indique el identificador OIDC de su organización; para obtener más información, póngase "
     "en contacto con el administrador del sistema",
     "Veuillez indiquer l'identifiant OIDC de votre organisation - contactez votre "
     "administrateur système pour plus d'informations",
     "Please provide your organization's OIDC identifier - contact your system administrator "
     "for more information",
     "Informe o identificador OIDC da sua organização - entre em contato com o administrador "
     "do sistema para obter mais informações"},
    {"hostedremoteaccess_sso_refresh_signinagain",
     "Ihre Anmeldung bei Ihrer Organisation ist abgelaufen.\nBitte melden Sie sich erneut an.",
     "Su inicio de sesión de la organización ha caducado.\nVuelva a iniciar sesión.",
     "Votre connexion auprès de votre organisation a expiré.\nVeuillez vous reconnecter.",
     "Your organizational sign in has expired.\nPlease sign in again.",
     "Seu login da organização expirou.\nEntre novamente."},
    {"hostedremoteaccess_sso_signin_email_taken",
     "Anmeldung mit dieser E-Mail-Adresse nicht möglich - die Adresse wird bereits "
     "verwendet.\nBitte wenden Sie sich an Ihren Systemadministrator.",
     "No se puede iniciar sesión con esta dirección de correo electrónico: la dirección ya "
     "está en uso.\nPóngase en contacto con el administrador del sistema.",
     "Impossible de se connecter avec cette adresse e-mail - adresse déjà utilisée.\nVeuillez "
     "contacter votre administrateur système.",
     "Unable to sign in with this email address - address already in use.\nPlease contact "
     "your system administrator.",
     "Não é possível entrar com este endereço de e-mail - o endereço já está em uso.\nEntre "
     "em contato com o administrador do sistema."},
    {"hostedremoteaccess_sso_signin_failed",
     "Anmeldung bei Ihrer Organisation fehlgeschlagen.\nBitte wenden Sie sich an Ihren "
     "Systemadministrator.",
     "No se ha podido iniciar sesión con su organización.\nPóngase en contacto con el "
     "administrador del sistema.",
     "Échec de la connexion auprès de votre organisation.\nVeuillez contacter votre "
     "administrateur système.",
     "Failed to sign in with your organization.\nPlease contact your system administrator.",
     "Falha ao entrar com sua organização.\nEntre em contato com o administrador do sistema."},
    {"hostedremoteaccess_status_connecting", "Kovalt Server wird im Netzwerk gesucht...",
     "Buscando Kovalt Server en la red...", "Recherche de Kovalt Server sur le réseau...",
     "Searching network for Kovalt Server...", "Procurando o Kovalt Server na rede..."},
    {"hostedremoteaccess_status_discovering", "Kovalt-Dienste werden kontaktiert...",
     "Contactando con los servicios de Kovalt...", "Contact des services Kovalt...",
     "Contacting Kovalt services...", "Contatando os serviços Kovalt..."},
    {"hostedremoteaccess_status_offering", "Verbindungsanfrage wird gesendet...",
     "Enviando solicitud de conexión...", "Envoi de la demande de connexion...",
     "Sending connection request...", "Enviando solicitação de conexão..."},
    {"hostedremoteaccess_status_resolving", "Kovalt Server wird gesucht...",
     "Buscando Kovalt Server...", "Recherche de Kovalt Server...", "Looking up Kovalt Server...",
     "Localizando o Kovalt Server..."},
    {"hostedremoteaccess_status_waiting", "Warten auf Verbindung von Kovalt Server...",
     "Esperando a que Kovalt Server se conecte...",
     "En attente de la connexion de Kovalt Server...", "Waiting for Kovalt Server to connect...",
     "Aguardando o Kovalt Server se conectar..."},
    {"hostedremoteaccess_team_html_fmt", "Gehört zu <b>%S</b>", "Pertenece a <b>%S</b>",
     "Appartient à <b>%S</b>", "Belonging to <b>%S</b>", "Pertence a <b>%S</b>"},
    {"hostedremoteaccess_uri_err_access_denied",
     "Verbindung zu diesem Gerät nicht möglich. Entweder haben Sie keine Berechtigung zum "
     "Verbinden, oder Sie sind kein Mitglied des richtigen Teams.",
     "No se puede conectar a este dispositivo. No tiene permiso para conectarse o no es "
     "miembro del equipo correcto.",
     "Impossible de se connecter à cet appareil. Soit vous n'avez pas l'autorisation de vous "
     "connecter, soit vous n'êtes pas membre de la bonne équipe.",
     "Unable to connect to this device. You either do not have permission to connect or you "
     "are not a member of the correct team.",
     "Não é possível conectar a este dispositivo. Você não tem permissão para se conectar ou "
     "não é membro da equipe correta."},
    {"hostedremoteaccess_viewer_obsolete",
     "Kovalt Viewer muss aktualisiert werden, um die Kovalt-Dienste zu nutzen.",
     "Kovalt Viewer debe actualizarse para usar los servicios de Kovalt.",
     "Kovalt Viewer doit être mis à jour pour utiliser les services Kovalt.",
     "Kovalt Viewer must be updated to use Kovalt services.",
     "O Kovalt Viewer deve ser atualizado para usar os serviços Kovalt."},
    {"hostedremoteaccess_viewer_obsolete_link", "Hier herunterladen", "Descargar aquí",
     "Télécharger ici", "Download here", "Baixe aqui"},
    {"hra_cmodulehosted_connect_require_sign_in",
     "Bitte melden Sie sich bei Ihrem Kovalt-Konto an.", "Inicie sesión en su cuenta de Kovalt.",
     "Veuillez vous connecter à votre compte Kovalt.", "Please sign in to your Kovalt account.",
     "Entre na sua conta Kovalt."},
    {"hra_cmodulehosted_online_services", "Kovalt-Dienste", "Servicios de Kovalt",
     "Services Kovalt", "Kovalt services", "Serviços Kovalt"},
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

}  // namespace hostedremoteaccess
