#include "kxauth/SAuth.h"

#include "kxauth/SConn.h"

namespace kxauth {

SAuth::SAuth(uint32_t method, SConn* conn_) : method_(method), conn(conn_), in(conn_->inStream()) {}

SAuth::~SAuth() = default;

}  // namespace kxauth
