#pragma once
// Connection entries for the IP-link tests: serial, IP and free-slot entries, and a table of them.
#include "setup/Setup.h"

#include <QString>
#include <vector>

inline ConnectStruct serialEntry(int com, const QString& name)
{
    ConnectStruct e;
    e.PortPresent = true;
    e.Port = com;
    e.BaudRate = 19200;
    e.DataBits = 8;
    e.DisplayName = name;
    return e;
}

inline ConnectStruct ipEntry(const QString& address, int port, const QString& name)
{
    ConnectStruct e;
    e.PortPresent = true;
    e.Port = port;
    e.IPAddress = address;
    e.DataBits = 8;
    e.DTREnable = e.RTSEnable = true;
    e.DisplayName = name;
    return e;
}

// A deleted IP entry: no address, no name, the rest as it was.
inline ConnectStruct freeSlotEntry(int oldPort, int32_t maxBaud)
{
    ConnectStruct e = ipEntry(QString(), oldPort, QString());
    e.MaxBaudRate = maxBaud;
    e.ShowCharactersTyped = e.AddLFToSentCR = true;
    return e;
}

// Fresh settings whose table holds these entries.
inline void useTable(const std::vector<ConnectStruct>& entries, int current)
{
    ::Setup = SetupStruct();
    for (size_t i = 0; i < entries.size(); ++i)
        ::Setup.ConnectionTable[i] = entries[i];
    ::Setup.ConnectionCount = int(entries.size());
    ::Setup.CurrentConnection = current;
}
