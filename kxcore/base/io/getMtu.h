#pragma once

namespace io {

class IpInfo;

// The MTU of the interface through which the kernel would route packets to
// destination, asked with one netlink route query. -1 when that interface's
// MTU cannot be read. Raises plat::SystemException "socket", "bind",
// "getsockname", "sendmsg", "netlink error" or, with the kernel's error code,
// "netlink error message"; plat::Exception "netlink truncated", "netlink
// error: device not returned" or "netlink error: no reply" for replies that
// do not answer.
int getMtu(const IpInfo& destination);

}  // namespace io
