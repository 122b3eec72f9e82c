/*
 * Formats the entry name into the message text of the exception.
 */
#include "ft/SpecialFileException.h"

namespace ft {

SpecialFileException::SpecialFileException(const char* name)
    : plat::ExceptionFmt("%s is a special file", name) {}

}  // namespace ft
