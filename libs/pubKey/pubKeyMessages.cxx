#include "pubKey/pubKeyMessages.h"

#include "loc/BuiltInTable.h"
#include "pubKey/revocationMessages.h"

namespace pubKey {

namespace {

// In ascending key order. The revoked-certificate reason is the revocation
// checker's own table.
// clang-format off
const loc::BuiltInText kMessages[] = {
  {"pubKey_event_err_notconfigured_desc",
   "Kovalt Server ist für die Zertifikat-/Smartcard-Authentifizierung über einen "
   "LDAP-Zertifikatspeicher eingerichtet, aber es wurde keine geeignete libldap-kompatible "
   "Bibliothek angegeben.",
   "Kovalt Server está configurado para usar la autenticación mediante certificado o tarjeta "
   "inteligente con un almacén de certificados LDAP, pero no se ha hecho referencia a una "
   "biblioteca compatible con libldap adecuada.",
   "Kovalt Server est configuré pour utiliser l'authentification par certificat ou carte à puce "
   "avec un magasin de certificats LDAP, mais aucune bibliothèque compatible libldap adaptée "
   "n'a été référencée.",
   "Kovalt Server is set to use certificate/smartcard authentication using an LDAP certificate "
   "store, but a suitable libldap-compatible library has not been referenced.",
   "O Kovalt Server está configurado para usar a autenticação por certificado ou cartão "
   "inteligente com um repositório de certificados LDAP, mas nenhuma biblioteca compatível com "
   "libldap adequada foi referenciada."},
  {"pubKey_event_err_notconfigured_sol",
   "Auf unserer Website erfahren Sie, wie Sie auf eine libldap-kompatible Bibliothek verweisen "
   "und welche weiteren Schritte zur korrekten Einrichtung der LDAP-basierten "
   "Zertifikat-Authentifizierung nötig sein können.",
   "Visite nuestro sitio web para saber cómo hacer referencia a una biblioteca compatible con "
   "libldap y qué otras operaciones puede necesitar para configurar correctamente la "
   "autenticación mediante certificado basada en LDAP.",
   "Consultez notre site web pour savoir comment référencer une bibliothèque compatible libldap "
   "et quelles autres opérations peuvent être nécessaires pour configurer correctement "
   "l'authentification par certificat basée sur LDAP.",
   "Please visit our web site to find out how to reference a lidblap-compatible library, and "
   "other operations you may need to perform to set up LDAP-based certificate authentication "
   "correctly.",
   "Visite nosso site para saber como referenciar uma biblioteca compatível com libldap e outras "
   "operações que podem ser necessárias para configurar corretamente a autenticação por "
   "certificado baseada em LDAP."},
  {"pubKey_event_err_notconfigured_title",
   "Die Zertifikat-Authentifizierung ist nicht richtig eingerichtet",
   "La autenticación mediante certificado no está configurada correctamente",
   "L'authentification par certificat n'est pas configurée correctement",
   "Certificate authentication is not set up correctly",
   "A autenticação por certificado não está configurada corretamente"},
  {"pubKey_optsec",
   "Registrierte Benutzer werden unbemerkt über ein Zertifikat authentifiziert, das sie "
   "besitzen, entweder auf einer Smartcard oder in einem Speicher auf dem verbindenden Gerät.",
   "Los usuarios registrados se autentican de forma transparente mediante un certificado que "
   "poseen, ya sea en una tarjeta inteligente o en un almacén del dispositivo que se conecta.",
   "Les utilisateurs enregistrés sont authentifiés de manière transparente par un certificat "
   "qu'ils possèdent, sur une carte à puce ou dans un magasin de l'appareil qui se connecte.",
   "Registered users are transparently authenticated by a certificate they own, either on a "
   "smartcard or in a store on the connecting device.",
   "Os usuários registrados são autenticados de forma transparente por um certificado que "
   "possuem, em um cartão inteligente ou em um repositório do dispositivo que se conecta."},
  {"pubKey_optsec_domain",
   "Dieser Computer muss einer Domäne angehören. Das Zertifikat sollte einen Benutzernamen "
   "enthalten, der einem Benutzer in Active Directory entsprechen muss.",
   "Este equipo debe estar unido a un dominio. El certificado debe contener un nombre de "
   "usuario, que debe coincidir con un usuario de Active Directory.",
   "Cet ordinateur doit être joint à un domaine. Le certificat doit contenir un nom "
   "d'utilisateur, qui doit correspondre à un utilisateur d'Active Directory.",
   "This computer must be joined to a domain. The certificate should contain a user name, which "
   "must match a user in Active Directory.",
   "Este computador precisa estar ingressado em um domínio. O certificado deve conter um nome de "
   "usuário, que precisa corresponder a um usuário do Active Directory."},
  {"pubKey_optsec_symlink",
   "Sie müssen außerdem eine symbolische Verknüpfung von %S auf Ihre libldap-kompatible "
   "Bibliothek anlegen.",
   "También debe crear un enlace simbólico de %S a su biblioteca compatible con libldap.",
   "Vous devez également créer un lien symbolique de %S vers votre bibliothèque compatible "
   "libldap.",
   "You must also create a symlink from %S to your libldap-compatible library.",
   "Você também precisa criar um link simbólico de %S para sua biblioteca compatível com "
   "libldap."},
  {"pubKey_param_kerberosuserprincipalname",
   "Der Client-Prinzipalname für die Authentifizierung bei Netzwerkdiensten wie LDAP.",
   "El nombre de entidad de seguridad del cliente que se usa al autenticarse en servicios de "
   "red como LDAP.",
   "Le nom principal du client utilisé pour l'authentification auprès des services réseau tels "
   "que LDAP.",
   "The client principal name for use when authenticating to network services such as LDAP.",
   "O nome principal do cliente usado na autenticação em serviços de rede como o LDAP."},
  {"pubKey_param_keyfiles_unix",
   "Benutzern erlauben, ihre öffentlichen Schlüssel selbst in ihrer Datei "
   "$HOME/.zel/authorizedKeys zu registrieren",
   "Permitir que los usuarios registren ellos mismos sus claves públicas en su archivo "
   "$HOME/.zel/authorizedKeys",
   "Autoriser les utilisateurs à enregistrer eux-mêmes leurs clés publiques dans leur fichier "
   "$HOME/.zel/authorizedKeys",
   "Allow users to self-enroll their public keys in their $HOME/.zel/authorizedKeys file",
   "Permitir que os usuários registrem eles mesmos suas chaves públicas no arquivo "
   "$HOME/.zel/authorizedKeys"},
  {"pubKey_param_keyfiles_win",
   "Benutzern erlauben, ihre öffentlichen Schlüssel selbst in ihrer Datei "
   "\"%%USERPROFILE%%\\AppData\\Local\\Kovalt\\authorizedKeys\" zu registrieren",
   "Permitir que los usuarios registren ellos mismos sus claves públicas en su archivo "
   "\"%%USERPROFILE%%\\AppData\\Local\\Kovalt\\authorizedKeys\"",
   "Autoriser les utilisateurs à enregistrer eux-mêmes leurs clés publiques dans leur fichier "
   "\"%%USERPROFILE%%\\AppData\\Local\\Kovalt\\authorizedKeys\"",
   "Allow users to self-enroll their public keys in their "
   "\"%%USERPROFILE%%\\AppData\\Local\\Kovalt\\authorizedKeys\" file",
   "Permitir que os usuários registrem eles mesmos suas chaves públicas no arquivo "
   "\"%%USERPROFILE%%\\AppData\\Local\\Kovalt\\authorizedKeys\""},
  {"pubKey_param_keymacpairing",
   "Benutzern erlauben, ihre öffentlichen Schlüssel selbst über die Token-Kopplung von macOS "
   "zu registrieren",
   "Permitir que los usuarios registren ellos mismos sus claves públicas mediante el "
   "emparejamiento de tokens de macOS",
   "Autoriser les utilisateurs à enregistrer eux-mêmes leurs clés publiques via le jumelage de "
   "jetons macOS",
   "Allow users to self-enroll their public keys via macOS token pairing",
   "Permitir que os usuários registrem eles mesmos suas chaves públicas por meio do "
   "emparelhamento de tokens do macOS"},
  {"pubKey_param_ldapcrllimit",
   "Die maximale Größe heruntergeladener Sperrlisten (CRLs) in Byte.",
   "El tamaño máximo en bytes de las CRL descargadas.",
   "La taille maximale en octets des listes de révocation (CRL) téléchargées.",
   "The maximum size in bytes for downloaded CRLs.",
   "O tamanho máximo em bytes das CRLs baixadas."},
  {"pubKey_param_ldaphost",
   "URL des LDAP-Servers, mit dem öffentliche Schlüssel von Benutzern authentifiziert werden, "
   "in der Form \"ldap[s]://[credentials@][host]/[search-base]\".  Bleiben Host oder Basis leer, "
   "wird die Vorgabe des Systems verwendet.  Geben Sie \"GSSAPI@\" für die "
   "Kerberos-Authentifizierung, \"binddn:password@\" für eine einfache Bindung oder keine "
   "Anmeldedaten für anonymen Zugriff an.",
   "URL del servidor LDAP que se usa para autenticar las claves públicas de los usuarios, con "
   "el formato \"ldap[s]://[credentials@][host]/[search-base]\".  Si se deja vacío el host o la "
   "base, se usará el valor predeterminado del sistema.  Especifique \"GSSAPI@\" para la "
   "autenticación Kerberos, \"binddn:password@\" para un enlace simple o ninguna credencial para "
   "el acceso anónimo.",
   "URL du serveur LDAP utilisé pour authentifier les clés publiques des utilisateurs, de la "
   "forme \"ldap[s]://[credentials@][host]/[search-base]\".  Si l'hôte ou la base est laissé "
   "vide, la valeur par défaut du système est utilisée.  Indiquez \"GSSAPI@\" pour "
   "l'authentification Kerberos, \"binddn:password@\" pour une liaison simple, ou aucun "
   "identifiant pour un accès anonyme.",
   "URL of the LDAP server used for authenticating user public keys, of the form "
   "\"ldap[s]://[credentials@][host]/[search-base]\".  If the host or base is left empty, the "
   "system default will be used.  Specify \"GSSAPI@\" for Kerberos authentication, "
   "\"binddn:password@\" for a simple bind, or no credentials for anonymous access.",
   "URL do servidor LDAP usado para autenticar as chaves públicas dos usuários, no formato "
   "\"ldap[s]://[credentials@][host]/[search-base]\".  Se o host ou a base ficar vazio, será "
   "usado o padrão do sistema.  Especifique \"GSSAPI@\" para a autenticação Kerberos, "
   "\"binddn:password@\" para um bind simples ou nenhuma credencial para acesso anônimo."},
  {"pubKey_param_ldapintermediate",
   "Optionale URL mit Zwischenzertifikaten für öffentliche Schlüssel von Benutzern.  "
   "\"file://\" und \"ldap://\" werden unterstützt, oder \"enterprise://\" (Windows).",
   "URL opcional que contiene certificados intermedios para las claves públicas de los "
   "usuarios.  Se admiten \"file://\" y \"ldap://\", o \"enterprise://\" (Windows).",
   "URL facultative contenant les certificats intermédiaires des clés publiques des "
   "utilisateurs.  \"file://\" et \"ldap://\" sont pris en charge, ou \"enterprise://\" "
   "(Windows).",
   "Optional URL containing intermediate certificates for user public keys.  \"file://\" and "
   "\"ldap://\" are supported, or \"enterprise://\" (Windows).",
   "URL opcional que contém certificados intermediários para as chaves públicas dos usuários.  "
   "\"file://\" e \"ldap://\" são compatíveis, ou \"enterprise://\" (Windows)."},
  {"pubKey_param_ldapnamemapping",
   "Wählen Sie 'ActiveDirectory', um die LDAP-Namenszuordnung über die Attribute "
   "userPrincipalName/sAMAccountName vorzunehmen, oder 'RFC2307', um die POSIX-Attribute "
   "uid/uidNumber zu verwenden (die auch in Active Directory aktiviert sein können)",
   "Elija 'ActiveDirectory' para realizar la asignación de nombres LDAP con los atributos "
   "userPrincipalName/sAMAccountName, o 'RFC2307' para usar los atributos POSIX uid/uidNumber "
   "(que también pueden estar habilitados en Active Directory)",
   "Choisissez 'ActiveDirectory' pour effectuer la correspondance des noms LDAP au moyen des "
   "attributs userPrincipalName/sAMAccountName, ou 'RFC2307' pour utiliser les attributs POSIX "
   "uid/uidNumber (qui peuvent aussi être activés dans Active Directory)",
   "Choose 'ActiveDirectory' to perform LDAP name mapping using userPrincipalName/sAMAccountName "
   "attributes, or 'RFC2307' to use POSIX uid/uidNumber attributes (which may also be enabled in "
   "Active Directory)",
   "Escolha 'ActiveDirectory' para fazer o mapeamento de nomes LDAP com os atributos "
   "userPrincipalName/sAMAccountName, ou 'RFC2307' para usar os atributos POSIX uid/uidNumber "
   "(que também podem estar habilitados no Active Directory)"},
  {"pubKey_param_ldaprevocation",
   "Wählen Sie 'Enforce', um die Sperrung von aus LDAP geladenen Benutzerzertifikaten streng "
   "zu prüfen (oder 'EnforceOcsp', um keinen Rückgriff auf CRLs zu erlauben, wenn der Abruf per "
   "OCSP fehlschlägt), 'CheckIfAvailable', um das Zertifikat zuzulassen, wenn das Herunterladen "
   "der CRL/OCSP-Antwort fehlschlägt, oder 'Ignore', um die Sperrprüfung zu umgehen.",
   "Elija 'Enforce' para comprobar estrictamente la revocación de los certificados de usuario "
   "obtenidos de LDAP (o 'EnforceOcsp' para no permitir recurrir a las CRL si falla la obtención "
   "por OCSP), 'CheckIfAvailable' para permitir el certificado si falla la descarga de la "
   "CRL/respuesta OCSP, o 'Ignore' para omitir la comprobación de revocación.",
   "Choisissez 'Enforce' pour vérifier strictement la révocation des certificats utilisateur "
   "obtenus depuis LDAP (ou 'EnforceOcsp' pour interdire le repli sur les CRL si l'obtention "
   "OCSP échoue), 'CheckIfAvailable' pour accepter le certificat si le téléchargement de la "
   "CRL/réponse OCSP échoue, ou 'Ignore' pour ne pas vérifier la révocation.",
   "Choose 'Enforce' to strictly check revocation for user certificates fetched from LDAP (or "
   "'EnforceOcsp' to disallow fallback to CRLs if OCSP fetching fails), 'CheckIfAvailable' to "
   "allow the certificate if downloading the CRL/OCSP response fails, or 'Ignore' to bypass "
   "revocation checking.",
   "Escolha 'Enforce' para verificar rigorosamente a revogação dos certificados de usuário "
   "obtidos do LDAP (ou 'EnforceOcsp' para não permitir recorrer às CRLs se a obtenção por OCSP "
   "falhar), 'CheckIfAvailable' para permitir o certificado se o download da CRL/resposta OCSP "
   "falhar, ou 'Ignore' para ignorar a verificação de revogação."},
  {"pubKey_param_ldapsecurity",
   "Wählen Sie die LDAP-Sicherheit, wenn kein LDAPS verwendet wird: Signaturen mit Kerberos und "
   "StartTLS mit einfacher Bindung (Auto), immer StartTLS (StartTLS) oder keine Verschlüsselung "
   "(None)",
   "Elija la seguridad de LDAP cuando no se usa LDAPS: firmas con Kerberos y StartTLS con enlace "
   "simple (Auto), StartTLS siempre (StartTLS) o sin cifrado (None)",
   "Choisissez la sécurité LDAP lorsque LDAPS n'est pas utilisé : signatures avec Kerberos et "
   "StartTLS avec une liaison simple (Auto), StartTLS toujours (StartTLS), ou aucun chiffrement "
   "(None)",
   "Choose LDAP security when not using LDAPS: use signatures with Kerberos and StartTLS with "
   "simple binding (Auto), use StartTLS always (StartTLS), or no encryption (None)",
   "Escolha a segurança do LDAP quando o LDAPS não for usado: assinaturas com Kerberos e "
   "StartTLS com bind simples (Auto), StartTLS sempre (StartTLS) ou nenhuma criptografia (None)"},
  {"pubKey_param_ldaptrust",
   "URL mit den vertrauenswürdigen Stammzertifikaten zur Authentifizierung öffentlicher "
   "Schlüssel von Benutzern.  \"file://\" und \"ldap://\" werden unterstützt, oder "
   "\"enterprise://\" (Windows).",
   "URL que contiene los certificados raíz de confianza para autenticar las claves públicas de "
   "los usuarios.  Se admiten \"file://\" y \"ldap://\", o \"enterprise://\" (Windows).",
   "URL contenant les certificats racines de confiance pour authentifier les clés publiques des "
   "utilisateurs.  \"file://\" et \"ldap://\" sont pris en charge, ou \"enterprise://\" "
   "(Windows).",
   "URL containing the trusted root certificates for authenticating user public keys.  "
   "\"file://\" and \"ldap://\" are supported, or \"enterprise://\" (Windows).",
   "URL que contém os certificados raiz confiáveis para autenticar as chaves públicas dos "
   "usuários.  \"file://\" e \"ldap://\" são compatíveis, ou \"enterprise://\" (Windows)."},
};
// clang-format on

loc::BuiltInTableOnce gTable;

}  // namespace

void registerMessages() {
  if (!gTable.first()) return;
  registerRevocationMessages();
  loc::addBuiltInTable(kMessages);
}

}  // namespace pubKey
