#pragma once

// Hands one open descriptor to another process over a unix-domain socket:
// one data byte ('W', never looked at) with one SCM_RIGHTS control message.
// The server moves accepted connections between its processes this way.

namespace rdr {
class InStream;
}

namespace io {

class Io;

// Raises plat::SystemException "fdTransferOut failed" unless exactly the one
// byte went out.
void fdTransferOut(int channelFd, int fd);
// The received descriptor, close-on-exec. The peer closing gives
// rdr::EndOfStream "fdTransferIn end of stream"; nothing pending on a
// non-blocking channel rewinds in (when given) to its checkpoint and raises
// rdr::BlockException "fdTransferIn would block"; a byte without a
// descriptor raises "fdTransferIn failed", and a failed receive the
// plat::SystemException of that text.
int fdTransferIn(int channelFd, rdr::InStream* in);

// The same over the descriptor of a connection, which must be an io::FdIo.
void fdTransferOut(Io& channel, int fd);
int fdTransferIn(Io& channel);

}  // namespace io
