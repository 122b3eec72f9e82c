#include "ft/MsgHandler.h"

namespace ft {

MsgHandler::~MsgHandler() = default;

}  // namespace ft
