#pragma once
// A Unix socket connected at once, and who holds its other end: for a line that only a process of this
// program's own user may drive.
#include <QString>
#include <optional>

// Connects to the socket at `path` without waiting and returns the descriptor, which the caller then
// owns: nothing listening, or a listener too busy to take the connection, gives -1 and `why` (the
// system's reason).
int ConnectLocalSocket(const QString& path, QString& why);
// The user id of the process at the other end of a connected Unix socket; nothing when it cannot be told.
std::optional<unsigned> SocketPeerUid(int fd);
// The user id this program runs as.
unsigned CurrentUid();
