#pragma once
// The one settings record of the program, with its table of connection entries, and the defaults loader.
#include <QString>
#include <cstdint>

class QAction;

// Size of the connection table; ConnectionCount never exceeds it.
constexpr int MaxConnections = 500;

// One way to reach a logger: a COM port with its line settings, or a TCP/IP address and port.
// Kinds, told apart by BaudRate and IPAddress alone: serial (BaudRate != 0, no address),
// IP (BaudRate == 0, an address), free slot (BaudRate == 0, no address).
struct ConnectStruct {
    bool PortPresent = false;       // run time: the COM port exists now
    int32_t Port = 0;               // COM number (1..255) or TCP port
    QString IPAddress;              // dotted IPv4 address of an IP entry
    uint32_t BaudRate = 0;          // 0 for an IP entry and a free slot
    int32_t StopBits = 0;           // 0 one, 1 one and a half, 2 two
    int32_t DataBits = 0;           // 4 to 8
    int32_t Parity = 0;             // 0 none, 1 odd, 2 even, 3 mark, 4 space
    bool DTREnable = false;
    bool RTSEnable = false;
    QString DisplayName;            // the name shown in the Port menu
    QAction* MenuItem = nullptr;    // run time: the entry's Port menu item, owned by the menu
    int32_t MaxBaudRate = 0;        // run time: found by the device session
    bool ShowCharactersTyped = false;
    bool AddLFToSentCR = false;
    bool AddLFToReceivedCR = false;

    bool isIP() const { return BaudRate == 0 && !IPAddress.isEmpty(); }
    bool isSerial() const { return BaudRate != 0 && IPAddress.isEmpty(); }
    bool isFreeSlot() const { return BaudRate == 0 && IPAddress.isEmpty(); }
};

// A window rectangle as the settings keep it.
struct WindowRectStruct {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

struct SetupStruct {
    int32_t ProgramVersion = 0;
    int32_t ReleaseNumber = 0;
    char BuildDate[20] = {};
    int32_t DateFormat = 0;
    int32_t UnitSystem = 0;
    int32_t LatLonFormat = 0;
    int32_t EditorWindowCount = 0;
    QString DataDirectory;
    QString DefaultLogDirectory;
    QString TransferDirectory;
    QString TempDirectory;
    QString DefaultDownloadDirectory;
    QString LogDirectory;
    QString UploadDirectory;
    QString DownloadDirectory;
    WindowRectStruct MainWindowRect;
    WindowRectStruct SpareWindowRect;
    WindowRectStruct EditorWindowRect;
    bool LoggingEnabled = false;
    bool LogDuringTransfers = false;
    int32_t ConnectionCount = 0;
    int32_t CurrentConnection = 0;
    ConnectStruct ConnectionTable[MaxConnections];
    bool FirstRun = false;
    bool DeviceTabActive = false;
    int32_t ExplorerSplitterPos = 0;
    bool SwitchToMaxBaud = false;
    QString PCExplorerDirectory;
};

// The program's settings, complete once the main window exists.
extern SetupStruct Setup;

// Gives every setting its default and creates the data folder's "Logs", "Temp" and "Transfer".
void LoadProgramDefaults();

// The logger edition -E's own access-point address and server port, used by the built-in network entry.
extern const char* const BuiltInServerAddress;
constexpr int32_t BuiltInServerPort = 3333;
// The built-in entry's display name, "Ferrox Plus-E Server (<address>:3333)", by which the Port menu
// knows the entry.
extern const QString BuiltInServerEntryName;
// Makes the built-in network entry for the -E edition's server.
ConnectStruct BuiltInNetworkEntry();
