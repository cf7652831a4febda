#pragma once
// Which hosts the program may reach: CORVANITE_LOOPBACK_ONLY=1 (set by the tests) keeps every
// connection on this computer, and plain HTTP is only ever spoken to this computer.
#include <QString>

class QHostAddress;
class QUrl;

// CORVANITE_LOOPBACK_ONLY=1 is set.
bool LoopbackOnly();
// 127.0.0.0/8 (also written as ::ffff:127.x.y.z) or ::1.
bool IsLoopbackAddress(const QHostAddress& address);
// Why a web address may not be fetched, or the empty text when it may: HTTPS to any host (to loopback
// addresses only under LoopbackOnly()), plain HTTP to a literal loopback address only, nothing else.
QString WebAddressRefusal(const QUrl& url);
