#include "ft/managerMessages.h"

namespace ft {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"ft_downloadsdialog_withdrawn", "Dateien von der Quelle zurückgezogen",
     "Archivos retirados por el origen", "Fichiers retirés par la source",
     "Files withdrawn by source", "Arquivos retirados pela origem"},
};

loc::BuiltInTableOnce gTable;

}  // namespace

std::span<const loc::BuiltInText> managerMessageTable() {
  return kMessages;
}

int registerManagerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace ft
