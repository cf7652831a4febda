/*
 * Holds the program's single settings record and fills it with defaults. The formatters read their
 * format selectors from it on demand, through a hook registered at static initialization, so later
 * changes to the date, unit or position format reach them without another call.
 * LoadProgramDefaults builds its folders under Setup.DataDirectory, so that folder must be chosen
 * before it runs. It also resets the connection count without wiping the table entries.
 */
#include "Setup.h"

#include "BuildInfo.h"
#include "ComPorts.h"

#include "util/Formats.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

SetupStruct Setup;

const char* const BuiltInServerAddress = "192.168.4.1";
const QString BuiltInServerEntryName = QLatin1String("Ferrox Plus-E Server (")
    + QLatin1String(BuiltInServerAddress) + QLatin1Char(':') + QString::number(BuiltInServerPort)
    + QLatin1Char(')');

namespace {

// Built afresh on every call, so it reflects whatever Setup holds at that moment.
FormatSelectors selectorsOfSetup()
{
    FormatSelectors selectors;
    selectors.DateFormat = Setup.DateFormat;
    selectors.UnitSystem = Setup.UnitSystem;
    selectors.LatLonFormat = Setup.LatLonFormat;
    return selectors;
}

// The library's formatters follow the settings record's format selectors.
[[maybe_unused]] const bool g_selectorsHooked = (SetFormatSelectorsHook(&selectorsOfSetup), true);

const WindowRectStruct DefaultWindowRect { 0, 0, -1, -1 };

// A sub-folder of the data folder, created when missing; a failure shows later, where it is written to.
QString subFolder(const char* name)
{
    const QString path = Setup.DataDirectory + QLatin1Char('/') + QLatin1String(name);
    if (!QFileInfo(path).isDir())
        QDir().mkdir(path);
    return path;
}

} // namespace

// BaudRate 0 together with a non-empty IPAddress is what makes isIP() true for this entry; the
// serial fields are filled in but play no part in that test.
ConnectStruct BuiltInNetworkEntry()
{
    ConnectStruct entry;
    entry.PortPresent = true;
    entry.Port = BuiltInServerPort;
    entry.IPAddress = QLatin1String(BuiltInServerAddress);
    entry.BaudRate = 0;
    entry.StopBits = 0;
    entry.DataBits = 8;
    entry.Parity = 0;
    entry.DTREnable = true;
    entry.RTSEnable = true;
    entry.DisplayName = BuiltInServerEntryName;
    return entry;
}

void LoadProgramDefaults()
{
    Setup.DefaultLogDirectory = subFolder("Logs");
    Setup.TempDirectory = subFolder("Temp");
    Setup.TransferDirectory = subFolder("Transfer");
    Setup.DefaultDownloadDirectory = Setup.TransferDirectory;
    Setup.DownloadDirectory.clear();
    Setup.UploadDirectory.clear();
    Setup.LogDirectory.clear();

    Setup.ProgramVersion = ProgramVersionNumber();
    Setup.ReleaseNumber = ProgramReleaseNumber;
    // At most 19 bytes are copied into the 20-byte field, and its last byte is never written here,
    // so the terminator from its zero initialization stays.
    std::strncpy(Setup.BuildDate, "02/14/2022", sizeof Setup.BuildDate - 1);
    Setup.DateFormat = 1;
    Setup.UnitSystem = 1;
    Setup.LatLonFormat = 5;

    // The entries keep their contents: only the count says that none is in use.
    Setup.ConnectionCount = 0;
    Setup.CurrentConnection = 0;
    Setup.FirstRun = false;

    ClearComPortTables();

    Setup.MainWindowRect = DefaultWindowRect;
    Setup.SpareWindowRect = DefaultWindowRect;
    Setup.EditorWindowRect = DefaultWindowRect;

    Setup.EditorWindowCount = 0;
    Setup.LoggingEnabled = true;
    Setup.LogDuringTransfers = true;
    Setup.DeviceTabActive = false;
    Setup.ExplorerSplitterPos = -1;
    Setup.SwitchToMaxBaud = false;
    Setup.PCExplorerDirectory = Setup.DataDirectory;
}
