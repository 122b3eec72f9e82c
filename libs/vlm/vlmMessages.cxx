#include "vlm/vlmMessages.h"

namespace vlm {

namespace {

loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"vlm_connection_failed",
     "Verbindung zu Velmara fehlgeschlagen. Bitte prüfen Sie, ob die Parameter VLMHost und VLMCerts richtig gesetzt sind",
     "No se pudo conectar con Velmara; asegúrese de que los parámetros VLMHost y VLMCerts estén configurados correctamente",
     "Échec de la connexion à Velmara, vérifiez que les paramètres VLMHost et VLMCerts sont correctement définis",
     "Failed to connect to Velmara, please ensure that the VLMHost and VLMCerts parameters are set correctly",
     "Falha ao conectar ao Velmara; verifique se os parâmetros VLMHost e VLMCerts estão definidos corretamente"},
    {"vlm_device_already_joined",
     "Dieses Gerät ist bereits bei Velmara angemeldet.",
     "Este dispositivo ya está unido a Velmara.",
     "Cet appareil est déjà joint à Velmara.",
     "This device is already joined to Velmara.",
     "Este dispositivo já está associado ao Velmara."},
    {"vlm_device_group",
     "Velmara",
     "Velmara",
     "Velmara",
     "Velmara",
     "Velmara"},
    {"vlm_device_join_failed",
     "Das Gerät konnte nicht bei Velmara angemeldet werden.",
     "El dispositivo no pudo unirse a Velmara.",
     "L'appareil n'a pas pu joindre Velmara.",
     "Device failed to join to Velmara.",
     "O dispositivo não conseguiu se associar ao Velmara."},
    {"vlm_device_joined",
     "Das Gerät ist bei Velmara angemeldet.",
     "El dispositivo se ha unido a Velmara.",
     "L'appareil a joint Velmara.",
     "Device has joined to Velmara.",
     "O dispositivo foi associado ao Velmara."},
    {"vlm_device_remove_failed",
     "Das Gerät kann nicht aus Velmara entfernt werden.",
     "El dispositivo no se puede quitar de Velmara.",
     "L'appareil ne peut pas être retiré de Velmara.",
     "Device cannot be removed from Velmara.",
     "O dispositivo não pode ser removido do Velmara."},
    {"vlm_device_removed",
     "Das Gerät wurde aus Velmara entfernt.",
     "El dispositivo se ha quitado de Velmara.",
     "L'appareil a été retiré de Velmara.",
     "Device has been removed from Velmara.",
     "O dispositivo foi removido do Velmara."},
    {"vlm_fetchca_failconnect",
     "Das Zertifikat konnte nicht abgerufen werden. Bitte wenden Sie sich an Ihren Systemadministrator.",
     "No se pudo obtener el certificado. Póngase en contacto con el administrador del sistema.",
     "Impossible de récupérer le certificat. Contactez votre administrateur système.",
     "Failed to retrieve certificate. Please contact your system administrator.",
     "Falha ao obter o certificado. Entre em contato com o administrador do sistema."},
    {"vlm_fetchca_failvalidate",
     "Die Prüfung des Zertifikats ist fehlgeschlagen. Bitte wenden Sie sich an Ihren Systemadministrator.",
     "Error al validar el certificado. Póngase en contacto con el administrador del sistema.",
     "La validation du certificat a échoué. Contactez votre administrateur système.",
     "Certificate validation failed. Please contact your system administrator.",
     "Falha na validação do certificado. Entre em contato com o administrador do sistema."},
    {"vlm_fetchca_serviceonly",
     "Nur Kovalt Server im Dienstmodus kann das Velmara-CA-Zertifikat abrufen.",
     "Solo Kovalt Server en modo de servicio puede obtener el certificado de CA de Velmara.",
     "Seul Kovalt Server en mode service peut récupérer le certificat d'autorité de Velmara.",
     "Only Kovalt Server in Service Mode can fetch the Velmara CA certificate.",
     "Somente o Kovalt Server no modo de serviço pode obter o certificado de CA do Velmara."},
    {"vlm_fetchca_success",
     "Das Host-CA-Zertifikat wurde abgerufen und erfolgreich geprüft.",
     "El certificado de CA del host se obtuvo y validó correctamente.",
     "Le certificat d'autorité de l'hôte a été récupéré et validé.",
     "Host CA certificate fetched and validated successfully.",
     "O certificado de CA do host foi obtido e validado com sucesso."},
    {"vlm_fetchca_usage",
     "Host-CA-Zertifikat abrufen und prüfen",
     "Obtener y validar el certificado de CA del host",
     "Récupérer et valider le certificat d'autorité de l'hôte",
     "Fetch and validate host CA certificate",
     "Obter e validar o certificado de CA do host"},
    {"vlm_joinvlm_serviceonly",
     "Nur Kovalt Server im Dienstmodus kann sich bei Velmara anmelden.",
     "Solo Kovalt Server en modo de servicio puede unirse a Velmara.",
     "Seul Kovalt Server en mode service peut joindre Velmara.",
     "Only Kovalt Server in Service Mode can join Velmara.",
     "Somente o Kovalt Server no modo de serviço pode se associar ao Velmara."},
    {"vlm_joinvlm_usage",
     "Dieses Gerät bei Velmara anmelden; -VLMHost und -VLMCerts müssen vor diesem Argument stehen, wenn sie nicht konfiguriert sind. Das Token %1$S erhalten Sie im Velmara-Portal unter Bereitstellung.",
     "Registrar este dispositivo en Velmara; -VLMHost y -VLMCerts deben preceder a este argumento si no están configurados. Obtenga el token %1$S en la implementación del portal de Velmara.",
     "Enregistrer cet appareil auprès de Velmara ; -VLMHost et -VLMCerts doivent précéder cet argument s'ils ne sont pas configurés. Obtenez le jeton %1$S dans le déploiement du portail Velmara.",
     "Register this device to Velmara, -VLMHost and -VLMCerts should precede this argument if not configured. Obtain the token %1$S from Velmara portal deployment.",
     "Registrar este dispositivo no Velmara; -VLMHost e -VLMCerts devem preceder este argumento se não estiverem configurados. Obtenha o token %1$S na implantação do portal Velmara."},
    {"vlm_leavevlm_usage",
     "Dieses Gerät aus Velmara entfernen.",
     "Quitar este dispositivo de Velmara.",
     "Retirer cet appareil de Velmara.",
     "Remove this device from Velmara.",
     "Remover este dispositivo do Velmara."},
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
