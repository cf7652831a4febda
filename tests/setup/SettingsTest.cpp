// The settings file: loading over the defaults, cleaning the connection table, the critical error box,
// and the save read back by an independent INI reader.
#include "setup/Settings.h"
#include "../support/TestSupport.h"
#include "Unprivileged.h"
#include "setup/Setup.h"
#include "util/Util.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

using testsupport::readFile;
using testsupport::runCommand;
using testsupport::sourceDir;
using testsupport::writeFile;

namespace {

// The built-in network entry as describe() prints it. In the cases below it is appended when no
// kept entry is an IP entry and the table has room.
const QString BuiltIn = QStringLiteral("192.168.4.1:3333");

// One entry in a few characters: "COM3@9600", "10.0.0.1:23", "free:24", or "odd" for no kind at all.
QString describe(const ConnectStruct& e)
{
    // The kinds are tried in this order, so an entry passing more than one check is described by
    // the first; an entry passing none prints "odd", which no expected table contains.
    if (e.isSerial())
        return QStringLiteral("COM%1@%2").arg(e.Port).arg(e.BaudRate);
    if (e.isIP())
        return QStringLiteral("%1:%2").arg(e.IPAddress).arg(e.Port);
    if (e.isFreeSlot())
        return QStringLiteral("free:%1").arg(e.Port);
    return QStringLiteral("odd");
}

// The table in use as one readable line, "COM3@9600 | 10.0.0.1:23".
std::string describeTable()
{
    QStringList entries;
    for (int i = 0; i < ::Setup.ConnectionCount; ++i)
        entries << describe(::Setup.ConnectionTable[i]);
    return entries.join(" | ").toStdString();
}

// Joins expected entries exactly as describeTable() does, so EXPECT_EQ compares two readable lines
// and prints both on failure.
std::string table(const QStringList& entries)
{
    return entries.join(" | ").toStdString();
}

// The three keys of one entry as the program writes them.
QByteArray entry(int number, const char* settings, const char* ip = "", const char* name = "name")
{
    const QByteArray n = QByteArray::number(number);
    // Each line ends in CR LF; for example, entry(2, "4,9600") gives Connection2Settings=4,9600,
    // Connection2Name=name and an empty Connection2IP. With an empty IP, a nonzero rate reads as a
    // serial entry and a zero rate as a free slot, as the cases show.
    return "Connection" + n + "Settings=" + settings + "\r\nConnection" + n + "Name=" + name
        + "\r\nConnection" + n + "IP=" + ip + "\r\n";
}

// One call of the critical box, as the hook received it.
struct BoxCall {
    QString title;
    QString text;
};
// State that the hook functions below share with the tests; SetUp clears all of it, so one test's
// calls or answers never reach the next.
std::vector<BoxCall> g_boxCalls;
std::vector<CriticalAnswer> g_answers; // given in order; Cancel once they run out
std::vector<unsigned int> g_sounds;
// Called inside answerBox after the call is recorded and before the answer is chosen, so a test
// can change the file while the box would be showing.
void (*g_beforeAnswer)() = nullptr;

// Gives the n-th answer to the n-th box, counted by g_boxCalls; with answers {Retry, Retry}, the
// first two boxes get Retry and a third would get Cancel, since 3 > 2.
CriticalAnswer answerBox(const QString& title, const QString& text)
{
    g_boxCalls.push_back({ title, text });
    if (g_beforeAnswer)
        g_beforeAnswer();
    if (g_boxCalls.size() > g_answers.size())
        return CriticalAnswer::Cancel;
    return g_answers[g_boxCalls.size() - 1];
}

// Records each sound type asked for, so a test can check that one sound comes with each box.
void recordSound(unsigned int type)
{
    g_sounds.push_back(type);
}

} // namespace

class SettingsFile : public ::testing::Test {
protected:
    // Starts each test from a fresh ::Setup whose data folder is the temporary folder, so the
    // settings file read and written is m_dir/Corvanite.ini; tests that loop over cases call
    // SetUp() again for each case.
    void SetUp() override
    {
        ::Setup = SetupStruct();
        ::Setup.DataDirectory = m_dir.path();
        LoadProgramDefaults();
        g_boxCalls.clear();
        g_answers.clear();
        g_sounds.clear();
        g_beforeAnswer = nullptr;
        // The box and sound hooks replace the real message box and sound for the whole test.
        SetSettingsErrorBoxHook(&answerBox);
        SetSoundHook(&recordSound);
    }
    // Clearing the hooks keeps answerBox from answering boxes in tests outside this fixture.
    void TearDown() override
    {
        SetSettingsErrorBoxHook(nullptr);
        SetSoundHook(nullptr);
    }
    // The file name that the loader and saver use inside DataDirectory, as every test here
    // assumes.
    QString iniPath() const { return m_dir.path() + "/Corvanite.ini"; }
    // Overwrites the settings file with the given bytes exactly, CR LF and NUL included.
    void seed(const QByteArray& text) const { writeFile(iniPath(), text); }
    // A fresh start: the record as the program entry leaves it, then defaults and the settings file.
    void restart()
    {
        ::Setup = SetupStruct();
        ::Setup.DataDirectory = m_dir.path();
        // Defaults first, then the file over them, so values the file lacks keep their defaults.
        LoadProgramDefaults();
        LoadSavedSettings();
    }

    QTemporaryDir m_dir;
};

// With no file at all, the table holds only the built-in entry at current index 0, FirstRun is
// set, and no critical box is raised.
TEST_F(SettingsFile, NoFileGivesTheBuiltInEntryAloneAndAFirstRun)
{
    LoadSavedSettings();
    EXPECT_EQ(describeTable(), table(QStringList { BuiltIn }));
    EXPECT_EQ(::Setup.CurrentConnection, 0);
    EXPECT_TRUE(::Setup.FirstRun);
    const ConnectStruct& e = ::Setup.ConnectionTable[0];
    // Both the literal and BuiltInServerEntryName are checked, so a change to the constant shows
    // here.
    EXPECT_EQ(e.DisplayName, QStringLiteral("Ferrox Plus-E Server (192.168.4.1:3333)"));
    EXPECT_EQ(e.DisplayName, BuiltInServerEntryName);
    EXPECT_TRUE(e.PortPresent);
    EXPECT_EQ(e.DataBits, 8);
    EXPECT_TRUE(e.DTREnable && e.RTSEnable);
    EXPECT_FALSE(e.ShowCharactersTyped || e.AddLFToSentCR || e.AddLFToReceivedCR);
    EXPECT_TRUE(::Setup.LoggingEnabled);
    EXPECT_EQ(::Setup.LatLonFormat, 5);
    EXPECT_TRUE(g_boxCalls.empty());
}

// Each case loads its own Connections section. Current reads "count,index", and the index counts
// entries in file order, not by the number in their key names.
TEST_F(SettingsFile, LoaderCleansTheConnectionTable)
{
    // Worked row: Current=3,2 over COM3, COM3, COM5 drops the second COM3, so COM5 moves to index
    // 1; had index 2 been the repeated COM3 instead, the current entry becomes the COM3 it
    // repeated, index 0.
    struct Case {
        const char* what;
        QByteArray connections;
        QStringList entries;
        int current;
    } cases[] = {
        { "no Connections section", "", { BuiltIn }, 0 },
        { "current past the end goes to the first serial entry",
            "Current=3,7\r\n" + entry(1, "23,0,0,8,0,1,1,0,0,0", "10.0.0.1")
                + entry(2, "4,9600,0,8,0,1,1,0,0,0") + entry(3, "5,19200,0,8,0,1,1,0,0,0"),
            { "10.0.0.1:23", "COM4@9600", "COM5@19200" }, 1 },
        { "current past the end without serial entries goes to 0",
            "Current=3,7\r\n" + entry(1, "23,0,0,8,0,1,1,0,0,0", "10.0.0.1")
                + entry(2, "23,0,0,8,0,1,1,0,0,0", "10.0.0.2") + entry(3, "23,0,0,8,0,1,1,0,0,0", "10.0.0.3"),
            { "10.0.0.1:23", "10.0.0.2:23", "10.0.0.3:23" }, 0 },
        { "a negative current counts as past the end",
            "Current=3,-1\r\n" + entry(1, "23,0,0,8,0,1,1,0,0,0", "10.0.0.1")
                + entry(2, "4,9600,0,8,0,1,1,0,0,0"),
            { "10.0.0.1:23", "COM4@9600" }, 1 },
        { "gaps in the numbering",
            "Current=3,2\r\n" + entry(1, "1,9600,0,8,0,1,1,0,0,0") + entry(2, "2,9600,0,8,0,1,1,0,0,0")
                + entry(5, "5,0,0,8,0,1,1,0,0,0", "10.0.0.5"),
            { "COM1@9600", "COM2@9600", "10.0.0.5:5" }, 2 },
        { "a second key for COM3 is dropped",
            "Current=3,0\r\n" + entry(1, "3,9600,0,8,0,1,1,0,0,0") + entry(2, "3,115200,0,8,0,1,1,0,0,0")
                + entry(3, "5,19200,0,8,0,1,1,0,0,0"),
            { "COM3@9600", "COM5@19200", BuiltIn }, 0 },
        { "the same address and port twice is dropped, another port stays",
            entry(1, "23,0,0,8,0,1,1,0,0,0", "10.0.0.1") + entry(2, "23,0,0,8,0,1,1,0,0,0", "10.0.0.1")
                + entry(3, "24,0,0,8,0,1,1,0,0,0", "10.0.0.1"),
            { "10.0.0.1:23", "10.0.0.1:24" }, 0 },
        { "a COM number equal to an IP entry's TCP port is no duplicate",
            "Current=2,1\r\n" + entry(1, "23,0,0,8,0,1,1,0,0,0", "10.0.0.1")
                + entry(2, "23,9600,0,8,0,1,1,0,0,0"),
            { "10.0.0.1:23", "COM23@9600" }, 1 },
        { "a free slot on the built-in entry's port stays, and the current entry with it",
            "Current=3,2\r\n" + entry(1, "3333,0,0,8,0,1,1,0,0,0", "192.168.4.1")
                + entry(2, "3333,0,0,8,0,1,1,0,0,0") + entry(3, "5,19200,0,8,0,1,1,0,0,0"),
            { BuiltIn, "free:3333", "COM5@19200" }, 2 },
        { "a dropped duplicate before the current entry does not move the current entry",
            "Current=3,2\r\n" + entry(1, "3,9600,0,8,0,1,1,0,0,0") + entry(2, "3,9600,0,8,0,1,1,0,0,0")
                + entry(3, "5,19200,0,8,0,1,1,0,0,0"),
            { "COM3@9600", "COM5@19200", BuiltIn }, 1 },
        { "a current entry that was dropped becomes the entry it repeated",
            "Current=3,2\r\n" + entry(1, "3,9600,0,8,0,1,1,0,0,0") + entry(2, "5,19200,0,8,0,1,1,0,0,0")
                + entry(3, "3,115200,0,8,0,1,1,0,0,0"),
            { "COM3@9600", "COM5@19200", BuiltIn }, 0 },
        { "no Current key keeps entry 0 current",
            entry(1, "23,0,0,8,0,1,1,0,0,0", "10.0.0.1") + entry(2, "4,9600,0,8,0,1,1,0,0,0"),
            { "10.0.0.1:23", "COM4@9600" }, 0 },
        { "garbage values", "Current=abc\r\nConnection1Settings=xyz\r\nConnection7Settings=,,,\r\n",
            { "free:0", "free:0", BuiltIn }, 0 },
    };
    // SetUp() is called by hand because all cases share one test body; it resets ::Setup and the
    // hook records before each load.
    for (const Case& c : cases) {
        SetUp();
        // The same General section leads each file, so only the Connections text differs, and
        // FirstRun is expected false in every case.
        seed("[General]\r\nGeneralOptions=1,1,5,1,1,0\r\n[Connections]\r\n" + c.connections);
        LoadSavedSettings();
        EXPECT_EQ(describeTable(), table(c.entries)) << c.what;
        EXPECT_EQ(::Setup.CurrentConnection, c.current) << c.what;
        EXPECT_FALSE(::Setup.FirstRun) << c.what;
        // Loaded entries wait for the port scan; only a built-in entry added now starts present.
        for (int i = 0; i < ::Setup.ConnectionCount; ++i) {
            // Only the last slot can hold a built-in entry the loader appended. In "no Connections
            // section" the single entry at index 0 is that entry and starts present, while the
            // built-in address read from the file in the free-slot case stays absent.
            const bool appendedBuiltIn = i == ::Setup.ConnectionCount - 1 && c.entries.last() == BuiltIn;
            EXPECT_EQ(::Setup.ConnectionTable[i].PortPresent, appendedBuiltIn) << c.what << ": entry " << i;
            // No loaded entry is tied to a menu item yet.
            EXPECT_EQ(::Setup.ConnectionTable[i].MenuItem, nullptr);
        }
    }
}

TEST_F(SettingsFile, AShortSettingsListKeepsWhatThePreviousEntryRead)
{
    // Settings fields run port, rate, stop bits, data bits, parity, DTR, RTS, LF after a sent CR,
    // characters typed, LF after a received CR, so entry 2 has DTR and RTS off and the other three
    // flags on.
    seed("[Connections]\r\n" + entry(1, "1,9600") + "Connection2Settings=2,4800,2,7,1,0,0,1,1,1\r\n"
        + "Connection2Name=Second\r\n" + "Connection3Settings=3,9600\r\n");
    LoadSavedSettings();
    // Three entries come from the file, plus the built-in entry, since none of them is an IP
    // entry.
    ASSERT_EQ(::Setup.ConnectionCount, 4);
    // A new entry's 0 data bits no line has: a new port's 8 instead.
    const ConnectStruct& first = ::Setup.ConnectionTable[0];
    EXPECT_EQ(
        std::vector<int>({ first.Port, int(first.BaudRate), first.StopBits, first.DataBits, first.Parity }),
        std::vector<int>({ 1, 9600, 0, 8, 0 }));
    EXPECT_TRUE(first.DTREnable && first.RTSEnable);
    const ConnectStruct& second = ::Setup.ConnectionTable[1];
    EXPECT_FALSE(second.DTREnable || second.RTSEnable);
    EXPECT_TRUE(second.AddLFToSentCR && second.ShowCharactersTyped && second.AddLFToReceivedCR);
    // The third key lists only port and rate: framing and name come from the second, the flags start anew.
    const ConnectStruct& third = ::Setup.ConnectionTable[2];
    EXPECT_EQ(
        std::vector<int>({ third.Port, int(third.BaudRate), third.StopBits, third.DataBits, third.Parity }),
        std::vector<int>({ 3, 9600, 2, 7, 1 }));
    // Entry 3 has no Name key, so it keeps the name entry 2 read.
    EXPECT_EQ(third.DisplayName, QStringLiteral("Second"));
    EXPECT_TRUE(third.DTREnable && third.RTSEnable);
    EXPECT_FALSE(third.AddLFToSentCR || third.ShowCharactersTyped || third.AddLFToReceivedCR);
}

// GeneralOptions lists date format, unit system, lat/lon format, logging and logging during
// transfers; FerroxPlus General lists device tab, splitter position and the switch to maximum
// rate. In these rows a flag is true only for 1 (0, 2 and -1 read false), and a flag the list does
// not reach keeps its default.
TEST_F(SettingsFile, OptionListsAndFlagsReadOnlyExactlyOneAsTrue)
{
    struct Case {
        const char* generalOptions;
        const char* ferroxPlus;
        int dateFormat;
        bool logging, logDuringTransfers;
        bool deviceTab;
        int splitter;
        bool maxBaud;
    } cases[] = {
        { "2,1,5", "1,250,1", 2, true, true, true, 250, true },
        { "1,1,5,0,1,0", "0,300,0", 1, false, true, false, 300, false },
        { "1,1,5,2,-1,0", "2,-1,-1", 1, false, false, false, -1, false },
        // A two-value list switches to the maximum rate: its working number starts at 1.
        { "3", "0,120", 3, true, true, false, 120, true },
        { "", "", 1, true, true, false, -1, false },
        { "x", "y", 1, true, true, false, -1, true },
    };
    for (const Case& c : cases) {
        SetUp();
        // Both lists are written for each row, then one load is checked against all six expected
        // values.
        seed(QByteArray("[General]\r\nGeneralOptions=") + c.generalOptions
            + "\r\n[FerroxPlus]\r\nGeneral=" + c.ferroxPlus + "\r\n");
        LoadSavedSettings();
        const std::string what = std::string(c.generalOptions) + " / " + c.ferroxPlus;
        EXPECT_EQ(::Setup.DateFormat, c.dateFormat) << what;
        EXPECT_EQ(::Setup.LoggingEnabled, c.logging) << what;
        EXPECT_EQ(::Setup.LogDuringTransfers, c.logDuringTransfers) << what;
        EXPECT_EQ(::Setup.DeviceTabActive, c.deviceTab) << what;
        EXPECT_EQ(::Setup.ExplorerSplitterPos, c.splitter) << what;
        EXPECT_EQ(::Setup.SwitchToMaxBaud, c.maxBaud) << what;
    }
}

// Position holds three windows in four numbers each, but the main window's are left, top, height,
// width: 10,20,400,300 gives width 300 and height 400. The other two windows keep left, top,
// width, height.
TEST_F(SettingsFile, PositionHoldsTheMainWindowsHeightBeforeItsWidth)
{
    seed("[General]\r\nPosition=10,20,400,300,1,2,3,4,5,6,7,8\r\n");
    LoadSavedSettings();
    const auto rect = [](const WindowRectStruct& r) {
        return std::vector<int>({ r.Left, r.Top, r.Width, r.Height });
    };
    EXPECT_EQ(rect(::Setup.MainWindowRect), std::vector<int>({ 10, 20, 300, 400 }));
    EXPECT_EQ(rect(::Setup.SpareWindowRect), std::vector<int>({ 1, 2, 3, 4 }));
    EXPECT_EQ(rect(::Setup.EditorWindowRect), std::vector<int>({ 5, 6, 7, 8 }));

    // A fresh record before the second file, so the short list is read over the defaults.
    SetUp();
    seed("[General]\r\nPosition=10,20\r\n");
    LoadSavedSettings();
    EXPECT_EQ(rect(::Setup.MainWindowRect), std::vector<int>({ 10, 20, -1, -1 }))
        << "a short list keeps the rest";
}

// Every slot is filled with a serial entry, so the built-in entry finds no room. Current=500,499
// selects index 499, which is file entry 500, COM500.
TEST_F(SettingsFile, AFullTableOfSerialEntriesLeavesNoSlotForTheBuiltInEntry)
{
    QByteArray connections = "[Connections]\r\nCurrent=500,499\r\n";
    for (int n = 1; n <= MaxConnections; ++n)
        connections += entry(n, QByteArray::number(n) + ",9600,0,8,0,1,1,0,0,0");
    seed(connections);
    LoadSavedSettings();
    EXPECT_EQ(::Setup.ConnectionCount, MaxConnections);
    EXPECT_EQ(::Setup.CurrentConnection, 499);
    EXPECT_EQ(describe(::Setup.ConnectionTable[499]), QStringLiteral("COM500@9600"));
}

// Unclosed brackets, a NUL, bytes that are not text and numbers beyond int's range; the checks
// cover only the table's bounds and one default.
TEST_F(SettingsFile, ADamagedFileNeitherCrashesNorLosesTheDefaults)
{
    static const char junk[] = "[General\r\nPosition=\0\xFF\xFE,,\r\n[Connections]\r\n"
                               "Current=99999999999999,-99999999999\r\n"
                               "Connection1Settings=-5,-1,x\r\nConnection1IP=\xC3\r\n[";
    // sizeof junk - 1 keeps the embedded NUL, which a C string would end at, and drops only the
    // terminator.
    seed(QByteArray(junk, sizeof junk - 1));
    LoadSavedSettings();
    EXPECT_LE(::Setup.ConnectionCount, MaxConnections);
    EXPECT_GE(::Setup.CurrentConnection, 0);
    EXPECT_LT(::Setup.CurrentConnection, ::Setup.ConnectionCount);
    EXPECT_TRUE(::Setup.LoggingEnabled);
}

// Files as other editors save them are read; one that still cannot be read is kept beside before the
// exit's save replaces it; values no line or folder can take are replaced and said.
TEST_F(SettingsFile, FilesOfOtherEditorsAreReadAndWhatCannotBeReadIsKeptAndSaid)
{
    // A plain file whose name has a space, to be given as a log folder.
    const QString aFile = m_dir.path() + "/a file";
    writeFile(aFile, "not a folder");
    const QByteArray plain = "[Directories]\r\nLogFiles=" + m_dir.path().toUtf8() + "\r\n[Connections]\r\n"
        + entry(1, "3,9600,2,7,1,1,1,0,0,0", "", "COM3 (user)");
    // Encodes the text as UTF-16 after its byte order mark, two bytes per QChar in the chosen
    // order.
    const auto utf16 = [](const QByteArray& text, bool littleEndian) {
        const QString s = QString::fromUtf8(text);
        QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (const QChar c : s) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
        }
        return bytes;
    };
    QByteArray crOnly = plain;
    crOnly.replace("\r\n", "\r");
    QByteArray nulInHeader = plain;
    // The explicit length 15 keeps the NUL inside the header; the Connections section is then not
    // read, only the built-in entry remains, and the file is kept as Corvanite.ini.unreadable.
    nulInHeader.replace("[Connections]", QByteArray("[Conn\0ections]", 15));
    // In the out-of-range row a rate of -1 appears as 4294967295, and each bad line value is
    // replaced by 19200, 0, 8 or 0 and named in the notice; a log folder that cannot be used
    // leaves LogDirectory empty, its default.
    struct Case {
        const char* name;
        QByteArray file;
        std::string table; // the entries read
        std::vector<int> line; // stop bits, data bits, parity of the first entry
        QString logFolder;
        const char* notice; // a part of what the window says, or null for nothing
        bool kept; // a copy is kept as Corvanite.ini.unreadable
    } cases[] = {
        { "UTF-16 LE with its mark", utf16(plain, true), "COM3@9600 | " + BuiltIn.toStdString(), { 2, 7, 1 },
            m_dir.path(), nullptr, false },
        { "UTF-16 BE with its mark", utf16(plain, false), "COM3@9600 | " + BuiltIn.toStdString(), { 2, 7, 1 },
            m_dir.path(), nullptr, false },
        { "CR-only line ends", crOnly, "COM3@9600 | " + BuiltIn.toStdString(), { 2, 7, 1 }, m_dir.path(),
            nullptr, false },
        { "a NUL in a section header", nulInHeader, BuiltIn.toStdString(), { 0, 8, 0 }, m_dir.path(),
            "Corvanite.ini.unreadable", true },
        { "line values out of range",
            "[Connections]\r\n" + entry(1, "3,-1,99,-3,77,1,1,0,0,0")
                + entry(2, "4,1000000000000000000000000000000"),
            "COM3@19200 | COM4@19200 | " + BuiltIn.toStdString(), { 0, 8, 0 }, "",
            "Connection1Settings: baud rate 4294967295 by 19200, stop bits 99 by 0, data bits -3 by 8, "
            "parity 77 by 0\nConnection2Settings: baud rate ",
            false },
        { "a log folder that is a file", "[Directories]\r\nLogFiles=" + aFile.toUtf8() + "\r\n",
            BuiltIn.toStdString(), { 0, 8, 0 }, "", "it is a file, not a folder", false },
        { "a log folder no file can be made in", "[Directories]\r\nLogFiles=/proc\r\n", BuiltIn.toStdString(),
            { 0, 8, 0 }, "", "no file can be made in it", false },
        { "a log folder that cannot be made", "[Directories]\r\nLogFiles=/proc/corvanite-logs\r\n",
            BuiltIn.toStdString(), { 0, 8, 0 }, "", "cannot be made", false },
        { "a log folder with a control character", "[Directories]\r\nLogFiles=new\x1Bline\r\n",
            BuiltIn.toStdString(), { 0, 8, 0 }, "", "control character", false },
    };
    // Each case loads through restart(), not SetUp(), so the hooks stay and only ::Setup is
    // rebuilt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy left by an earlier case would let the kept check pass for the wrong case.
        QFile::remove(iniPath() + ".unreadable");
        seed(c.file);
        // Emptying the notices first means the list taken after restart() holds only this load's
        // notices.
        TakeSettingsNotices();
        restart();
        const QStringList notices = TakeSettingsNotices();
        EXPECT_EQ(describeTable(), c.table);
        // The line values are checked only when an entry besides the built-in one was read.
        if (::Setup.ConnectionCount > 1) {
            const ConnectStruct& first = ::Setup.ConnectionTable[0];
            EXPECT_EQ(std::vector<int>({ first.StopBits, first.DataBits, first.Parity }), c.line);
        }
        EXPECT_EQ(::Setup.LogDirectory, c.logFolder);
        if (c.notice) {
            ASSERT_EQ(notices.size(), 1) << notices.join("\n").toStdString();
            EXPECT_TRUE(notices.first().contains(c.notice)) << notices.first().toStdString();
        } else {
            EXPECT_EQ(notices, QStringList());
        }
        EXPECT_EQ(QFileInfo::exists(iniPath() + ".unreadable"), c.kept);
        // The exit save runs after each case, and the kept copy must still hold the user's bytes
        // after it.
        SaveSystemSettings();
        if (c.kept) {
            EXPECT_EQ(readFile(iniPath() + ".unreadable"), c.file) << "the copy is the user's file as it was";
        }
    }
}

// A folder that one start cannot use (a share not mounted today) gives way to its default for that run
// only: the file keeps what the user wrote, and the next start uses the folder again.
TEST_F(SettingsFile, AFolderThatCannotBeUsedAtOneStartIsUsedAgainAtTheNext)
{
    // Each case gives where a folder setting lives, the ::Setup field it fills, and what that
    // field holds while the folder cannot be used: empty for the three transfer folders, the data
    // folder for PCExplorerDirectory.
    struct Case {
        const char* section;
        const char* key;
        QString SetupStruct::*field;
        QString standIn; // what the field holds for the run that cannot use the folder
    } cases[] = {
        { "Directories", "LogFiles", &SetupStruct::LogDirectory, "" },
        { "Directories", "UploadFiles", &SetupStruct::UploadDirectory, "" },
        { "Directories", "DownloadFiles", &SetupStruct::DownloadDirectory, "" },
        { "FerroxPlus", "PCExplorerDirectory", &SetupStruct::PCExplorerDirectory, m_dir.path() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Today a file stands where the folder is to be.
        const QString folder = m_dir.path() + "/share-" + c.key;
        // A file at the folder's path makes the folder unusable for this start.
        writeFile(folder, "");
        // The line exactly as the user wrote it, looked for in the saved file.
        const QByteArray line = QByteArray(c.key) + "=" + folder.toUtf8();
        seed(QByteArray("[") + c.section + "]\r\n" + line + "\r\n");
        TakeSettingsNotices();
        restart();
        const QStringList notices = TakeSettingsNotices();
        ASSERT_EQ(notices.size(), 1) << notices.join("\n").toStdString();
        EXPECT_TRUE(notices.first().contains("is used until Corvanite ends; the setting is kept"))
            << notices.first().toStdString();
        // Reads through the pointer to member, so one loop covers all four fields.
        EXPECT_EQ(::Setup.*c.field, c.standIn);
        SaveSystemSettings();
        // The saved file still holds the user's folder, the value followed directly by "\n",
        // although this run used something else.
        EXPECT_TRUE(readFile(iniPath()).contains(line + "\n")) << readFile(iniPath()).toStdString();

        // Mounted again by the next start.
        QFile::remove(folder);
        // A real folder now takes the file's place.
        QDir().mkpath(folder);
        restart();
        EXPECT_EQ(::Setup.*c.field, folder);
        EXPECT_EQ(TakeSettingsNotices(), QStringList());
    }

    // A folder the user chooses during that run is saved in its place.
    writeFile(m_dir.path() + "/gone", "");
    seed("[Directories]\r\nLogFiles=" + m_dir.path().toUtf8() + "/gone\r\n");
    restart();
    ::Setup.LogDirectory = m_dir.path() + "/chosen";
    SaveSystemSettings();
    EXPECT_TRUE(readFile(iniPath()).contains("LogFiles=" + m_dir.path().toUtf8() + "/chosen\n"));
}

// A file that is not read whole is kept beside it as it was read, and said once: the new file written
// at exit reads whole, and a copy kept at one start is never replaced at a later one.
TEST_F(SettingsFile, AFileNotReadWholeIsKeptOnceAndNoKeptCopyIsReplaced)
{
    // Ten thousand serial entries, more than the table holds.
    QByteArray tenThousand = "[Connections]\r\nCurrent=10000,0\r\n";
    for (int n = 1; n <= 10000; ++n)
        tenThousand += entry(n, QByteArray::number(n) + ",9600,0,8,0,1,1,0,0,0");
    // The NUL row reads COM3 plus the built-in entry, 2 entries; the large row keeps
    // MaxConnections, and since 9500 of 10,000 are left out, that is 500.
    struct Case {
        const char* name;
        QByteArray file;
        const char* notice;
        int count; // entries read
    } cases[] = {
        { "a NUL in a name",
            "[Connections]\r\n"
                + entry(1, "3,9600,0,8,0,1,1,0,0,0", "", "COM3 (a").replace("(a", QByteArray("(a\0b)", 5)),
            "it holds a NUL character", 2 },
        { "10,000 connections", tenThousand, "9500 of its connections are left out", MaxConnections },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies from the earlier case are removed, so this case's first copy takes the plain name
        // again.
        for (const QString& name : QDir(m_dir.path()).entryList({ "*.unreadable" }, QDir::Files))
            QFile::remove(m_dir.path() + "/" + name);
        // The first copy is Corvanite.ini.unreadable; while that exists, the next one is
        // Corvanite.ini-1.unreadable.
        const QString firstCopy = iniPath() + ".unreadable";
        const QString secondCopy = iniPath() + "-1.unreadable";
        seed(c.file);
        TakeSettingsNotices();
        restart();
        QStringList notices = TakeSettingsNotices();
        ASSERT_EQ(notices.size(), 1) << notices.join("\n").toStdString();
        EXPECT_TRUE(notices.first().contains(c.notice)) << notices.first().toStdString();
        // The notice names the copy's path with the platform's separators.
        EXPECT_TRUE(notices.first().contains(QDir::toNativeSeparators(firstCopy)))
            << notices.first().toStdString();
        EXPECT_EQ(::Setup.ConnectionCount, c.count);
        // == on QByteArray compares every byte, NUL included, so the copy must match what was read
        // exactly.
        EXPECT_TRUE(readFile(firstCopy) == c.file) << "the copy is the file as it was read";
        SaveSystemSettings();
        EXPECT_FALSE(readFile(iniPath()).contains('\0')) << "no NUL is written back";

        // A start after the save reads the new file whole, so nothing more is kept or said.
        restart();
        EXPECT_EQ(TakeSettingsNotices(), QStringList()) << "the file written at exit reads whole";
        EXPECT_EQ(::Setup.ConnectionCount, c.count);
        SaveSystemSettings();
        EXPECT_TRUE(readFile(firstCopy) == c.file) << "the copy stays as it was";

        // The same again at a later start: a new copy, the earlier one as it was.
        seed(c.file + "\r\n[Later]\r\nA=1\r\n");
        restart();
        notices = TakeSettingsNotices();
        ASSERT_EQ(notices.size(), 1) << notices.join("\n").toStdString();
        EXPECT_TRUE(notices.first().contains(QDir::toNativeSeparators(secondCopy)))
            << notices.first().toStdString();
        EXPECT_TRUE(readFile(firstCopy) == c.file) << "the earlier copy stays as it was";
        EXPECT_TRUE(readFile(secondCopy) == c.file + "\r\n[Later]\r\nA=1\r\n") << "the new copy";
    }
}

// Saves a record set by hand, checks every key as a separate Python INI reader sees it, then
// reloads and saves again.
TEST_F(SettingsFile, SavedFileReadsBackThroughAnIndependentReaderAndThroughTheLoader)
{
    LoadSavedSettings();
    ::Setup.MainWindowRect = { 10, 20, 300, 400 };
    ::Setup.EditorWindowRect = { 30, 40, 500, 600 };
    ::Setup.DateFormat = 3;
    ::Setup.UnitSystem = 2;
    ::Setup.LatLonFormat = 7;
    ::Setup.LoggingEnabled = false;
    ::Setup.LogDirectory = "/data/my logs";
    ::Setup.DownloadDirectory = "/home/u/Downloads";
    ::Setup.DeviceTabActive = true;
    ::Setup.ExplorerSplitterPos = 250;
    ::Setup.SwitchToMaxBaud = true;
    ::Setup.PCExplorerDirectory = "/data/pc side";
    ConnectStruct serial;
    serial.Port = 3;
    serial.BaudRate = 115200;
    serial.StopBits = 2;
    serial.DataBits = 7;
    serial.Parity = 2;
    serial.DTREnable = true;
    serial.AddLFToSentCR = true;
    serial.AddLFToReceivedCR = true;
    serial.DisplayName = QString::fromUtf8("COM3 (Pr\xC3\xBC"
                                           "fstand \xCE\xA9 on /dev/ttyUSB0)");
    // Starting from the built-in entry gives an IP entry's other fields; only port, address and
    // name change.
    ConnectStruct ip = BuiltInNetworkEntry();
    ip.Port = 23;
    ip.IPAddress = "127.0.0.1";
    ip.DisplayName = "Lab (127.0.0.1:23)";
    ip.ShowCharactersTyped = true;
    // With its address and name cleared, this copy on port 24 saves as a free slot.
    ConnectStruct freeSlot = ip;
    freeSlot.Port = 24;
    freeSlot.IPAddress.clear();
    freeSlot.DisplayName.clear();
    freeSlot.ShowCharactersTyped = false;
    ::Setup.ConnectionTable[0] = serial;
    ::Setup.ConnectionTable[1] = ip;
    ::Setup.ConnectionTable[2] = freeSlot;
    ::Setup.ConnectionCount = 3;
    ::Setup.CurrentConnection = 1;
    SaveSystemSettings();

    QByteArray dump;
    // ini_dump.py reads the saved file and its output is captured in dump; a nonzero exit fails
    // here and shows that output.
    ASSERT_EQ(runCommand("python3", { sourceDir() + "/tests/setup/ini_dump.py", iniPath() }, 30000, &dump), 0)
        << dump.toStdString();
    // One "section TAB key TAB value" line per key, in file order. Position puts the main window's
    // height before its width, and the unset spare window reads 0,0,-1,-1; Current is
    // "count,index".
    const QStringList expected = {
        "General\tPosition\t10,20,400,300,0,0,-1,-1,30,40,500,600",
        "General\tGeneralOptions\t3,2,7,0,1,0",
        "Directories\tLogFiles\t/data/my logs",
        "Directories\tUploadFiles\t",
        "Directories\tDownloadFiles\t/home/u/Downloads",
        "Connections\tCurrent\t3,1",
        "Connections\tConnection1Settings\t3,115200,2,7,2,1,0,1,0,1",
        QString::fromUtf8("Connections\tConnection1Name\tCOM3 (Pr\xC3\xBC"
                          "fstand \xCE\xA9 on /dev/ttyUSB0)"),
        "Connections\tConnection1IP\t",
        "Connections\tConnection2Settings\t23,0,0,8,0,1,1,0,1,0",
        "Connections\tConnection2Name\tLab (127.0.0.1:23)",
        "Connections\tConnection2IP\t127.0.0.1",
        "Connections\tConnection3Settings\t24,0,0,8,0,1,1,0,0,0",
        "Connections\tConnection3Name\t",
        "Connections\tConnection3IP\t",
        "FerroxPlus\tGeneral\t1,250,1",
        "FerroxPlus\tPCExplorerDirectory\t/data/pc side",
    };
    EXPECT_EQ(dump.toStdString(), expected.join('\n').toStdString() + "\n");

    // A copy of the record as saved, compared field by field after the reload.
    const SetupStruct saved = ::Setup;
    restart();
    EXPECT_FALSE(::Setup.FirstRun);
    EXPECT_EQ(::Setup.ConnectionCount, 3) << "an IP entry was kept: no built-in entry is added";
    EXPECT_EQ(::Setup.CurrentConnection, 1);
    for (int i = 0; i < 3; ++i) {
        const ConnectStruct& a = saved.ConnectionTable[i];
        const ConnectStruct& b = ::Setup.ConnectionTable[i];
        EXPECT_EQ(std::vector<int>({ a.Port, int(a.BaudRate), a.StopBits, a.DataBits, a.Parity, a.DTREnable,
                      a.RTSEnable, a.ShowCharactersTyped, a.AddLFToSentCR, a.AddLFToReceivedCR }),
            std::vector<int>({ b.Port, int(b.BaudRate), b.StopBits, b.DataBits, b.Parity, b.DTREnable,
                b.RTSEnable, b.ShowCharactersTyped, b.AddLFToSentCR, b.AddLFToReceivedCR }))
            << "entry " << i;
        EXPECT_EQ(b.DisplayName, a.DisplayName);
        EXPECT_EQ(b.IPAddress, a.IPAddress);
        // Loaded entries start not present and with no maximum rate, whatever they held when
        // saved.
        EXPECT_FALSE(b.PortPresent);
        EXPECT_EQ(b.MaxBaudRate, 0);
    }
    EXPECT_EQ(::Setup.MainWindowRect.Width, 300);
    EXPECT_EQ(::Setup.MainWindowRect.Height, 400);
    EXPECT_EQ(::Setup.EditorWindowRect.Height, 600);
    EXPECT_EQ(std::vector<int>({ ::Setup.DateFormat, ::Setup.UnitSystem, ::Setup.LatLonFormat }),
        std::vector<int>({ 3, 2, 7 }));
    EXPECT_FALSE(::Setup.LoggingEnabled);
    // LogDuringTransfers was never set, so its default 1 was saved and reads back as true.
    EXPECT_TRUE(::Setup.LogDuringTransfers);
    EXPECT_EQ(::Setup.LogDirectory, saved.LogDirectory);
    EXPECT_EQ(::Setup.UploadDirectory, QString());
    EXPECT_EQ(::Setup.DownloadDirectory, saved.DownloadDirectory);
    EXPECT_TRUE(::Setup.DeviceTabActive);
    EXPECT_EQ(::Setup.ExplorerSplitterPos, 250);
    EXPECT_TRUE(::Setup.SwitchToMaxBaud);
    EXPECT_EQ(::Setup.PCExplorerDirectory, saved.PCExplorerDirectory);

    // Saved again unchanged, the file is the same byte for byte.
    const QByteArray first = readFile(iniPath());
    SaveSystemSettings();
    EXPECT_EQ(readFile(iniPath()), first);
}

TEST_F(SettingsFile, ASaveLeavesNoStaleEntriesOfALongerTable)
{
    // The file holds three serial entries; the record is cut to one before the save.
    QByteArray connections = "[Connections]\r\nCurrent=3,0\r\n";
    for (int n = 1; n <= 3; ++n)
        connections += entry(n, QByteArray::number(n) + ",9600,0,8,0,1,1,0,0,0");
    seed(connections);
    LoadSavedSettings();
    ::Setup.ConnectionCount = 1;
    SaveSystemSettings();
    restart();
    // Only COM1 returns, with the built-in entry appended, so the save removed Connection2 and
    // Connection3 instead of leaving them behind.
    EXPECT_EQ(describeTable(), table(QStringList({ "COM1@9600", BuiltIn })));
}

namespace {

// The file that the user fixes while the box is up; the fix runs as the file's owner.
QString g_fileToFix;
// Makes the file writable by its owner again; it runs inside the box hook while the ordinary
// user's rights are in effect.
void allowWriting()
{
    ::chmod(QFile::encodeName(g_fileToFix).constData(), 0644);
}

} // namespace

TEST_F(SettingsFile, AFileWithoutWriteAccessBringsUpTheCriticalBoxAndRetryTriesAgain)
{
    seed("[Connections]\r\n" + entry(1, "23,0,0,8,0,1,1,0,0,0", "127.0.0.1"));
    // The data folder is opened for entering so the ordinary user can reach the file, which is
    // itself made read-only.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0444), 0);
    // Handing the file to the ordinary user lets allowWriting, run with that user's rights, change
    // its mode.
    Unprivileged::giveAway(iniPath());
    g_fileToFix = iniPath();
    g_answers = { CriticalAnswer::Retry, CriticalAnswer::Retry };
    g_beforeAnswer = nullptr;
    {
        Unprivileged asUser;
        // The first answer is Retry with the file still closed; before the second the user fixes it.
        g_beforeAnswer = [] {
            // The first box gets Retry while the file is still read-only, so the open fails again;
            // before the second answer the file becomes writable, and that Retry succeeds.
            if (g_boxCalls.size() == 2)
                allowWriting();
        };
        // Loads with the ordinary user's rights, so the read-only file cannot be opened with full
        // access.
        LoadSavedSettings();
    }
    ASSERT_EQ(g_boxCalls.size(), 2u);
    // One MB_ICONHAND sound per box.
    EXPECT_EQ(g_sounds, std::vector<unsigned int>({ MB_ICONHAND, MB_ICONHAND }));
    EXPECT_EQ(g_boxCalls[0].title, QStringLiteral("CORVANITE CRITICAL ERROR"));
    const QString expectedText = "ERROR: Corvanite could not open the following settings file with full "
                                 "access (read/modify/write):\n\n"
                                 "        \""
        + iniPath()
        + "\"\n\n"
          "You MUST have full access to this file and all files in this directory and sub-directory or "
          "Corvanite "
          "will not run correctly.\n\n"
          "Please contact your IT/IS department to have them check your machine for file access permission "
          "settings "
          "for programs and applications.  Corvanite must have full read/write permission for files in the "
          "application folder (also called the program data directory, shown above) to function correctly. "
          "By "
          "default, Windows permits this access for applications, however, local or network group and "
          "security "
          "polices set by your network administrator can override these default settings.  To correct this, "
          "please "
          "set the program directory and subdirectories permission for full read/write permissions for all "
          "users.";
    // The box text is compared whole, so any change of wording fails here.
    EXPECT_EQ(g_boxCalls[0].text, expectedText);
    EXPECT_EQ(describeTable(), table(QStringList { "127.0.0.1:23" })) << "after Retry the file is read";
}

TEST_F(SettingsFile, CancelInTheCriticalBoxKeepsTheUsersFileThroughTheExitSave)
{
    // The user's bytes, kept to compare after the exit save.
    const QByteArray users = "[Connections]\r\nCurrent=1,0\r\n" + entry(1, "7,57600,0,8,0,1,1,0,0,0");
    seed(users);
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0444), 0);
    Unprivileged::giveAway(iniPath());
    g_answers = { CriticalAnswer::Cancel };
    {
        Unprivileged asUser;
        LoadSavedSettings();
    }
    EXPECT_EQ(g_boxCalls.size(), 1u);
    EXPECT_EQ(::Setup.ConnectionCount, 0) << "Cancel goes on with the defaults alone";
    // Cancel still counts as not a first run, though nothing was read.
    EXPECT_FALSE(::Setup.FirstRun);

    // The exit-time save (run with full rights here) must not put the defaults in place of the user's file.
    SaveSystemSettings();
    // The exit save leaves the file byte for byte as the user had it.
    EXPECT_EQ(readFile(iniPath()), users);

    // Once the file can be read again, saving works again.
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0644), 0);
    // Once readable again, the same file loads: COM7 with the built-in entry appended.
    restart();
    EXPECT_EQ(describeTable(), table(QStringList({ "COM7@57600", BuiltIn })));
    ::Setup.ConnectionTable[0].BaudRate = 9600;
    // Saving works again, and the changed rate comes back on the next load.
    SaveSystemSettings();
    restart();
    EXPECT_EQ(describeTable(), table(QStringList({ "COM7@9600", BuiltIn })));
}

// Uses the real box with no hook: a timer finds the active modal widget and clicks Retry once it
// is up.
TEST(SettingsErrorBox, IsAModalStopBoxWithRetryAndCancel)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString title;
    QString text;
    QTimer poll;
    // Each tick looks for a modal QMessageBox; until one is up nothing happens, then its icon,
    // buttons, title and text are read before Retry is clicked.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        icon = box->icon();
        buttons = box->standardButtons();
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Retry)->click();
    });
    // The 10 ms timer keeps firing while ShowSettingsErrorBox blocks waiting for a button, which
    // is how the click reaches the box.
    poll.start(10);
    const CriticalAnswer answer
        = ShowSettingsErrorBox(SettingsErrorTitle, SettingsErrorText("/d/Corvanite.ini"));
    poll.stop();
    EXPECT_EQ(answer, CriticalAnswer::Retry);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Retry | QMessageBox::Cancel);
    EXPECT_EQ(title, QStringLiteral("CORVANITE CRITICAL ERROR"));
    // The path is set off by blank lines and eight spaces of indent.
    EXPECT_TRUE(text.contains("\n\n        \"/d/Corvanite.ini\"\n\n")) << text.toStdString();
}
