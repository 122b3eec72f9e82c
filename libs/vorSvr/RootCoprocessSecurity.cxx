#include "vorSvr/RootCoprocessSecurity.h"

namespace vorSvr {

struct RootCoprocessSecurity::Impl {};

RootCoprocessSecurity::RootCoprocessSecurity(io::MsgIpc* /*channel*/, long /*uid*/)
    : impl_(std::make_unique<Impl>()) {}

RootCoprocessSecurity::~RootCoprocessSecurity() = default;

}  // namespace vorSvr
