/*
 * Opens a non-blocking Unix stream socket to a path and hands its descriptor out. It also reads
 * the peer's user id from the connected socket and the program's own effective id, so a caller can
 * compare the two.
 */
#include "platform/LocalSocket.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int ConnectLocalSocket(const QString& path, QString& why)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must keep room for a terminating NUL, which the zeroed address already supplies
    // after the copy.
    if (name.size() >= qsizetype(sizeof address.sun_path)) {
        why = SystemReason(ENAMETOOLONG);
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // Non-blocking: a listener whose queue is full refuses at once instead of holding the start.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()
        || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = SystemReason(errno);
        return -1;
    }
    // release() hands ownership to the caller, so UniqueFd no longer closes the descriptor.
    return fd.release();
}

std::optional<unsigned> SocketPeerUid(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    // A short answer counts as unknown, just like a failed call.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return unsigned(credentials.uid);
}

unsigned CurrentUid()
{
    return unsigned(::geteuid());
}
