/*
 * Holds the descriptions of two file-transfer parameters and adds them to loc's built-in tables on
 * the first registerMessages call. Nothing in this unit makes that call, so the units that use the
 * texts must.
 */
#include "ft/ftMessages.h"

#include "loc/BuiltInTable.h"

namespace ft {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"ft_param_filetransferbuffersize", "Die Größe des internen Puffers für die Dateiübertragung",
     "El tamaño del búfer interno de transferencia de archivos",
     "La taille du tampon interne de transfert de fichiers",
     "The size of the internal file transfer buffer",
     "O tamanho do buffer interno de transferência de arquivos"},
    {"ft_param_ftcompress", "Dateiübertragungen für unkomprimierte Dateitypen komprimieren.",
     "Comprimir la transferencia de archivos para los tipos de archivo sin comprimir.",
     "Compresser le transfert de fichiers pour les types de fichiers non compressés.",
     "Compress file transfer for uncompressed file types.",
     "Compactar a transferência de arquivos para tipos de arquivo não compactados."},
};

// Shared by all callers of registerMessages, so the table is added once however many units
// register.
loc::BuiltInTableOnce gTable;

}  // namespace

std::span<const loc::BuiltInText> messageTable() {
  return kMessages;
}

int registerMessages() {
  // Later calls skip the table and just return a higher count.
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace ft
