#include "smisc/configMessages.h"

#include <atomic>

#include "loc/BuiltInTable.h"

namespace smisc {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"smisc_cmdlineconfigfile_usage", "Parameter aus DATEI laden.",
     "Cargar parámetros desde ARCHIVO.", "Charger les paramètres depuis FICHIER.",
     "Load parameters from FILE.", "Carregar parâmetros de ARQUIVO."},
};

std::atomic<int> gCalls{0};

}  // namespace

int registerConfigMessages() {
  int calls = gCalls.fetch_add(1) + 1;
  if (calls == 1) loc::addBuiltInTable(kMessages);
  return calls;
}

}  // namespace smisc
