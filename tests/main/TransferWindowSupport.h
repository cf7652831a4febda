#pragma once
// What the window's transfer tests share: the seed settings, a wait that keeps the event loop running,
// a connection table reduced to one entry, and the menus' protocol items.
#include "../transfer/LrzszPeer.h"
#include "main/Main.h"
#include "setup/Setup.h"

#include <QAction>
#include <QByteArray>
#include <QElapsedTimer>
#include <functional>

namespace transferwindow {

// A settings file whose only entry is a loopback port nobody serves.
inline const QByteArray LoopbackIni = "[Connections]\r\nCurrent=1,0\r\n"
                                      "Connection1Settings=9,0,0,8,0,1,1,0,0,0\r\n"
                                      "Connection1Name=Test loopback (127.0.0.1:9)\r\n"
                                      "Connection1IP=127.0.0.1\r\n";

// Runs the event loop until `done()` or `ms` passed; done()'s last answer.
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        lrzsz::pumpEventsFor(5);
    return done();
}

// Makes `entry` the table's only and current entry (the menu items stay with their slots).
inline void useOnlyEntry(const ConnectStruct& entry)
{
    for (int i = 0; i < MaxConnections; ++i) {
        QAction* item = ::Setup.ConnectionTable[i].MenuItem;
        ::Setup.ConnectionTable[i] = i == 0 ? entry : ConnectStruct {};
        ::Setup.ConnectionTable[i].MenuItem = item;
    }
    ::Setup.ConnectionCount = 1;
    ::Setup.CurrentConnection = 0;
}

enum class Link { Pty, Tcp };

// The Download and Upload menus' protocol items, downloads first.
enum class Item { DownloadX, DownloadY, DownloadZ, UploadX, UploadY, UploadZ };

// The menu action that starts `item`.
inline QAction* menuAction(const TMainF& window, Item item)
{
    switch (item) {
    case Item::DownloadX:
        return window.DownloadXModem1K;
    case Item::DownloadY:
        return window.DownloadYModem;
    case Item::DownloadZ:
        return window.DownloadZModem;
    case Item::UploadX:
        return window.UploadXModem;
    case Item::UploadY:
        return window.UploadYModem;
    case Item::UploadZ:
        return window.UploadZModem;
    }
    return nullptr;
}

} // namespace transferwindow
