// The settings record's defaults and the data folder's sub-folders.
#include "setup/Setup.h"
#include "../support/TestSupport.h"
#include "setup/ComPorts.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::writeFile;

// LoadProgramDefaults forms the Logs, Temp and Transfer paths from DataDirectory and creates those
// folders; a file already in Logs must come through unchanged, so creating a folder that already
// exists leaves its contents alone.
TEST(LoadProgramDefaults, CreatesTheSubFoldersAndLeavesExistingOnesAlone)
{
    // QTemporaryDir removes itself and everything in it when it goes out of scope, so the folders
    // made here do not outlive the test.
    QTemporaryDir dir;
    ::Setup = SetupStruct();
    ::Setup.DataDirectory = dir.path();
    // Writing the file also makes Logs, so the call finds one sub-folder present and two missing.
    writeFile(dir.path() + "/Logs/old log.txt", "kept");
    // DataDirectory must be set before this call, because every sub-folder path is formed from it.
    LoadProgramDefaults();
    for (const char* name : { "Logs", "Temp", "Transfer" })
        EXPECT_TRUE(QFileInfo(dir.path() + "/" + name).isDir()) << name;
    EXPECT_EQ(readFile(dir.path() + "/Logs/old log.txt"), QByteArray("kept"));
    EXPECT_EQ(::Setup.DefaultLogDirectory, dir.path() + "/Logs");
    EXPECT_EQ(::Setup.TempDirectory, dir.path() + "/Temp");
    EXPECT_EQ(::Setup.TransferDirectory, dir.path() + "/Transfer");
    // Downloads share the transfer folder; no separate folder is made for them.
    EXPECT_EQ(::Setup.DefaultDownloadDirectory, ::Setup.TransferDirectory);
    EXPECT_EQ(::Setup.PCExplorerDirectory, dir.path());
}

// Counters, flags and paths go back to their defaults, but the slots of ConnectionTable keep their
// fields; only ConnectionCount says which slots are in use.
TEST(LoadProgramDefaults, ResetsEverySettingButLeavesTheEntriesContents)
{
    QTemporaryDir dir;
    ::Setup = SetupStruct();
    ::Setup.DataDirectory = dir.path();
    ::Setup.ConnectionTable[0].Port = 5;
    ::Setup.ConnectionTable[0].BaudRate = 9600;
    ::Setup.ConnectionCount = 1;
    ::Setup.CurrentConnection = 0;
    ::Setup.FirstRun = true;
    ::Setup.LogDirectory = "/somewhere";
    ::Setup.EditorWindowCount = 3;
    // The port table and its names are globals outside Setup, yet the reset clears them as well,
    // as checked below.
    CurrentComPorts[5] = cpPresent;
    CurrentComPortsFriendlyNames[5] = "COM5 (USB)";
    LoadProgramDefaults();

    EXPECT_EQ(::Setup.ConnectionCount, 0) << "no entry in use, and no built-in entry yet";
    EXPECT_EQ(::Setup.ConnectionTable[0].BaudRate, 9600u) << "the entry itself is not touched";
    EXPECT_FALSE(::Setup.FirstRun);
    EXPECT_EQ(CurrentComPorts[5], cpAbsent);
    EXPECT_EQ(CurrentComPortsFriendlyNames[5], QString());
    EXPECT_EQ(::Setup.LogDirectory, QString());
    EXPECT_EQ(::Setup.EditorWindowCount, 0);
    // The six defaults are compared as one vector, so a failure shows every value at once.
    EXPECT_EQ(std::vector<int>({ ::Setup.ProgramVersion, ::Setup.ReleaseNumber, ::Setup.DateFormat,
                  ::Setup.UnitSystem, ::Setup.LatLonFormat, ::Setup.ExplorerSplitterPos }),
        std::vector<int>({ 101, 9, 1, 1, 5, -1 }));
    EXPECT_STREQ(::Setup.BuildDate, "02/14/2022");
    for (const WindowRectStruct* r :
        { &::Setup.MainWindowRect, &::Setup.SpareWindowRect, &::Setup.EditorWindowRect })
        EXPECT_EQ(
            std::vector<int>({ r->Left, r->Top, r->Width, r->Height }), std::vector<int>({ 0, 0, -1, -1 }));
    EXPECT_TRUE(::Setup.LoggingEnabled && ::Setup.LogDuringTransfers);
    EXPECT_FALSE(::Setup.DeviceTabActive || ::Setup.SwitchToMaxBaud);
}

// An entry's kind follows only from BaudRate and IPAddress: a nonzero rate with no address is
// serial, a zero rate with an address is IP, neither is a free slot, and both together make none
// of the three.
TEST(ConnectStruct, KindsFollowFromRateAndAddressAlone)
{
    struct Case {
        uint32_t baud;
        const char* ip;
        bool serial, ipEntry, freeSlot;
    } cases[] = {
        { 9600, "", true, false, false }, { 0, "10.0.0.1", false, true, false },
        { 0, "", false, false, true },
        { 9600, "10.0.0.1", false, false, false }, // a hand-edited file can make an entry of no kind
    };
    for (const Case& c : cases) {
        ConnectStruct e;
        e.BaudRate = c.baud;
        e.IPAddress = c.ip;
        // The three tests are compared together, so an entry that answered true to two kinds would
        // fail.
        EXPECT_EQ(std::vector<bool>({ e.isSerial(), e.isIP(), e.isFreeSlot() }),
            std::vector<bool>({ c.serial, c.ipEntry, c.freeSlot }))
            << c.baud << " baud, address \"" << c.ip << "\"";
    }
}
