#include "hosted/hostedIoMessages.h"

namespace hosted {

namespace {

loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt. The plain keys
// describe the transport (to; via; via and to; nothing known), the
// "_displayname" ones put it behind the user's text.
const loc::BuiltInText kMessages[] = {
    {"hosted_iodirect", "Cloud-Verbindung zu %S", "Conexión en la nube con %S",
     "Connexion cloud à %S", "Cloud connection to %S", "Conexão em nuvem com %S"},
    {"hosted_iodirect_displayname", "%1$S (von %2$S)", "%1$S (desde %2$S)", "%1$S (depuis %2$S)",
     "%1$S (from %2$S)", "%1$S (a partir de %2$S)"},
    {"hosted_iounknown", "Cloud-Verbindung", "Conexión en la nube", "Connexion cloud",
     "Cloud connection", "Conexão em nuvem"},
    {"hosted_ioviarelay", "Cloud-Verbindung über %S weitergeleitet",
     "Conexión en la nube retransmitida a través de %S", "Connexion cloud relayée via %S",
     "Cloud connection relayed via %S", "Conexão em nuvem retransmitida via %S"},
    {"hosted_ioviarelay_displayname", "%1$S (weitergeleitet über %2$S)",
     "%1$S (retransmitida a través de %2$S)", "%1$S (relayée via %2$S)", "%1$S (relayed via %2$S)",
     "%1$S (retransmitida via %2$S)"},
    {"hosted_ioviarelayto", "Cloud-Verbindung über %1$S zu %2$S weitergeleitet",
     "Conexión en la nube retransmitida a través de %1$S con %2$S",
     "Connexion cloud relayée via %1$S à %2$S", "Cloud connection relayed via %1$S to %2$S",
     "Conexão em nuvem retransmitida via %1$S com %2$S"},
    {"hosted_ioviarelayto_displayname", "%1$S (weitergeleitet über %2$S zu %3$S)",
     "%1$S (retransmitida a través de %2$S con %3$S)", "%1$S (relayée via %2$S vers %3$S)",
     "%1$S (relayed via %2$S to %3$S)", "%1$S (retransmitida via %2$S com %3$S)"},
};

}  // namespace

std::span<const loc::BuiltInText> ioMessageTable() {
  return kMessages;
}

int registerIoMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace hosted
