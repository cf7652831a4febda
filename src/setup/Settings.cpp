#include "Settings.h"

#include "Setup.h"
#include "ValueList.h"
#include "platform/IniFile.h"
#include "platform/LinkSafeFile.h"
#include "platform/PortMap.h"
#include "platform/SerialPort.h"
#include "platform/WholeFile.h"
#include "util/Util.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <utility>
#include <vector>

const char* const SettingsFileName = "Corvanite.ini";
const char* const SettingsErrorTitle = "CORVANITE CRITICAL ERROR";
const char* const UnreadableSuffix = ".unreadable";

namespace {

SettingsErrorBoxHook g_errorBoxHook = nullptr;
// Set when the load could not read an existing file: the exit-time save then keeps the user's file.
bool g_saveSuppressed = false;
// What the user is to be told about the settings, once, in the main window.
QStringList g_notices;

// A folder of the settings that this start could not use: the field holds the folder used instead for
// this run, and the file keeps the user's own text unless the field is changed meanwhile.
struct FolderStandIn {
    const QString* field;
    QString asWritten;
    QString standIn;
};
std::vector<FolderStandIn> g_folderStandIns;

// How many entries with replaced line values a notice lists by name; the rest are counted.
constexpr int ListedReplacements = 10;

// Line values a serial entry falls back to when the file holds one out of range: those of a port the
// scan finds.
constexpr uint32_t DefaultBaudRate = 19200;
constexpr int32_t DefaultStopBits = 0;
constexpr int32_t DefaultDataBits = 8;
constexpr int32_t DefaultParity = 0;
constexpr int32_t MaxStopBits = 2;
constexpr int32_t MinDataBits = 4;
constexpr int32_t MaxDataBits = 8;
constexpr int32_t MaxParity = 4;

const QString General = QStringLiteral("General");
const QString Directories = QStringLiteral("Directories");
const QString Connections = QStringLiteral("Connections");
const QString FerroxPlus = QStringLiteral("FerroxPlus");

QString connectionKey(int number, const char* what)
{
    return QStringLiteral("Connection%1%2").arg(number).arg(QLatin1String(what));
}

// Reads a list value into its fields; an empty or missing value leaves them all as they are.
void scanValue(
    const IniFile& ini, const QString& section, const QString& key, std::initializer_list<ScanField> fields)
{
    const QString value = ini.readString(section, key, QString());
    if (!value.isEmpty())
        ScanValueList(value, fields);
}

enum class EntryKind { Serial, IP, FreeSlot };

EntryKind kindOf(const ConnectStruct& entry)
{
    if (entry.isIP())
        return EntryKind::IP;
    return entry.isFreeSlot() ? EntryKind::FreeSlot : EntryKind::Serial;
}

// The index of a kept entry of the same kind that this one repeats, or -1. Free slots never repeat one.
int duplicateOf(const ConnectStruct& entry, int kept)
{
    const EntryKind kind = kindOf(entry);
    if (kind == EntryKind::FreeSlot)
        return -1;
    for (int i = 0; i < kept; ++i) {
        const ConnectStruct& other = Setup.ConnectionTable[i];
        if (kindOf(other) != kind || other.Port != entry.Port)
            continue;
        if (kind == EntryKind::Serial || other.IPAddress == entry.IPAddress)
            return i;
    }
    return -1;
}

// A serial line cannot be opened with values no port has; a hand-edited or damaged file gets the
// values a new port would have instead. Returns what was replaced ("stop bits 99 by 0"), or nothing.
QStringList takeLineValuesInRange(ConnectStruct& entry)
{
    QStringList replaced;
    if (entry.BaudRate == 0)
        return replaced; // an IP entry or a free slot: no line to open
    const auto replace = [&replaced](auto& field, auto standIn, const char* what) {
        replaced << QStringLiteral("%1 %2 by %3").arg(QLatin1String(what)).arg(field).arg(standIn);
        field = standIn;
    };
    if (entry.BaudRate > SerialPort::MaxBaudRate)
        replace(entry.BaudRate, DefaultBaudRate, "baud rate");
    if (entry.StopBits < 0 || entry.StopBits > MaxStopBits)
        replace(entry.StopBits, DefaultStopBits, "stop bits");
    if (entry.DataBits < MinDataBits || entry.DataBits > MaxDataBits)
        replace(entry.DataBits, DefaultDataBits, "data bits");
    if (entry.Parity < 0 || entry.Parity > MaxParity)
        replace(entry.Parity, DefaultParity, "parity");
    return replaced;
}

// One notice for all the line values replaced, an entry a line: "Connection3Settings: stop bits 99 by 0".
void tellReplacedValues(const QString& path, const QStringList& replaced)
{
    if (replaced.isEmpty())
        return;
    QStringList listed = replaced.mid(0, ListedReplacements);
    if (replaced.size() > ListedReplacements)
        listed << QStringLiteral("and %1 more entries").arg(replaced.size() - ListedReplacements);
    g_notices << QStringLiteral("Values in the settings file \"%1\" that no serial line can take are "
                                "replaced:\n\n%2\n\nThe new values are saved when Corvanite ends.")
                     .arg(QDir::toNativeSeparators(path), listed.join(QLatin1Char('\n')));
}

// Why a folder named in the settings cannot serve, or empty when it can. `writtenTo`: the program
// makes files in it, so one must be possible.
QString folderProblem(const QString& folder, bool writtenTo)
{
    for (const QChar c : folder)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("its name holds a control character");
    if (!QFileInfo::exists(folder)) {
        if (!writtenTo)
            return {};
        // The program makes it when it first writes there; one that cannot be made is said now.
        if (!QDir().mkpath(folder))
            return QStringLiteral("it does not exist and cannot be made");
    }
    const QFileInfo info(folder);
    if (!info.isDir())
        return QStringLiteral("it is a file, not a folder");
    if (writtenTo) {
        QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".corvanite-XXXXXX")));
        if (!probe.open())
            return QStringLiteral("no file can be made in it (%1)").arg(probe.errorString());
    }
    return {};
}

// Uses the default of a folder the settings name but that cannot be used now (a share not mounted
// today), for this run only, and says so. An empty field stands for its default where `emptyIsDefault`
// is set.
void checkFolder(
    QString& folder, const QString& fallback, bool emptyIsDefault, const char* what, bool writtenTo)
{
    if (folder.isEmpty())
        return;
    const QString problem = folderProblem(folder, writtenTo);
    if (problem.isEmpty())
        return;
    QString shown = folder;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    g_notices << QStringLiteral(
        "The %1 folder \"%2\" in the settings cannot be used now: %3.\n\nThe folder \"%4\" "
        "is used until Corvanite ends; the setting is kept and tried again at the next start.")
                     .arg(QLatin1String(what), QDir::toNativeSeparators(shown), problem,
                         QDir::toNativeSeparators(fallback));
    const QString asWritten = folder;
    folder = emptyIsDefault ? QString() : fallback;
    g_folderStandIns.push_back({ &folder, asWritten, folder });
}

// What the settings file keeps for a folder field: the user's own text while the field still holds
// the folder this run uses in its place.
QString folderAsStored(const QString& field)
{
    for (const FolderStandIn& standIn : g_folderStandIns)
        if (standIn.field == &field && field == standIn.standIn)
            return standIn.asWritten;
    return field;
}

// How many connections the file holds that the reader does not take: Settings keys not numbered 1 to
// MaxConnections (the reader looks at those alone).
int connectionsNotRead(const IniFile& ini)
{
    int count = 0;
    const QLatin1String prefix("connection"), suffix("settings");
    for (const QString& key : ini.keys(Connections)) {
        const QString folded = key.toCaseFolded();
        if (!folded.startsWith(prefix) || !folded.endsWith(suffix))
            continue;
        const QString digits = folded.mid(prefix.size(), folded.size() - prefix.size() - suffix.size());
        bool number = !digits.isEmpty();
        for (const QChar c : digits)
            number = number && c >= u'0' && c <= u'9';
        if (!number || ini.readString(Connections, key, QString()).isEmpty())
            continue;
        const int n = digits.size() > 3 ? MaxConnections + 1 : digits.toInt();
        if (n < 1 || n > MaxConnections || digits.startsWith(u'0'))
            ++count;
    }
    return count;
}

// Writes `bytes` as a new file beside `path`, named path + ".unreadable", or with "-1", "-2" ... before
// the suffix when that name is taken: a copy kept at an earlier start is never replaced. `kept` gets the
// name tried last.
bool keepCopy(const QString& path, const QByteArray& bytes, QString& kept, QString& reason)
{
    // Its new file is named as a save of the settings file names one, beside the settings file's own name,
    // so a copy cut off is removed at the next start like a cut-off save. It only ever takes a free name.
    WholeFileWriter copy(path, WholeFileWriter::Link::Replace);
    kept = path + QLatin1String(UnreadableSuffix);
    const bool written = copy.open() && copy.write(bytes)
        && !TakeFreeName(kept, NameNumbering::Dash, [&](const QString& candidate) {
               kept = candidate; // the name a failure is said of
               return copy.commitAs(candidate);
           }).isEmpty();
    if (!written)
        reason = copy.reason();
    return written;
}

// A file the reader could not take whole is kept beside it, as it was read, before a new one replaces
// it; `why` says what could not be taken. False when that copy could not be made: the file is then left
// alone at exit too.
bool keepAsRead(const QString& path, const QByteArray& bytes, const QString& why)
{
    QString kept;
    QString reason;
    const bool copied = keepCopy(path, bytes, kept, reason);
    if (copied)
        g_notices << QStringLiteral(
            "The settings file \"%1\" could not be read whole: %2. The settings that could be read "
            "are used; the file is kept as \"%3\" and a new one is written when Corvanite ends.")
                         .arg(QDir::toNativeSeparators(path), why, QDir::toNativeSeparators(kept));
    else
        g_notices << QStringLiteral(
            "The settings file \"%1\" could not be read whole: %2, and no copy of it could be kept "
            "as \"%3\": %4.\n\nThe file is left as it is; the settings of this run are not saved.")
                         .arg(QDir::toNativeSeparators(path), why, QDir::toNativeSeparators(kept), reason);
    return copied;
}

void appendBuiltInNetworkEntry()
{
    if (Setup.ConnectionCount >= MaxConnections)
        return; // no slot left; the table stays as the file made it
    Setup.ConnectionTable[Setup.ConnectionCount] = BuiltInNetworkEntry();
    ++Setup.ConnectionCount;
}

// The start without a settings file: the built-in network entry alone, and the port scan chooses.
void startWithoutFile()
{
    if (Setup.ConnectionCount == 0) {
        appendBuiltInNetworkEntry();
        Setup.FirstRun = true;
    }
}

// A name that is no regular file (a pipe, a folder) is never read nor replaced: the start goes on with
// the defaults and says so.
void startBesideNonFile(const QString& path, const QString& why)
{
    g_notices << QStringLiteral("The settings file \"%1\" is not read: %2.\n\nCorvanite starts with its "
                                "default settings and leaves that name alone; the settings of this run are "
                                "not saved.")
                     .arg(QDir::toNativeSeparators(path), why);
    g_saveSuppressed = true;
    startWithoutFile();
}

// Reads the Connection keys 1..MaxConnections into the table and returns how many IP entries were kept.
// `savedCurrent` is an index into the table as it was saved; it is mapped onto the packed table.
// `replaced` gets, for each kept entry with line values out of range, what was replaced.
int loadConnections(const IniFile& ini, int32_t savedCurrent, QStringList& replaced)
{
    // Not reset between keys: a value that a hand-edited file leaves out keeps the previous entry's.
    ConnectStruct scratch;
    int kept = 0;
    int ipKept = 0;
    std::vector<int> packedIndexOfRead; // for each entry read, where it (or the entry it repeats) landed
    for (int n = 1; n <= MaxConnections; ++n) {
        const QString settings = ini.readString(Connections, connectionKey(n, "Settings"), QString());
        if (settings.isEmpty())
            continue;
        int32_t dtr = 1, rts = 1, lfSent = 0, echo = 0, lfReceived = 0;
        ScanValueList(settings,
            { &scratch.Port, &scratch.BaudRate, &scratch.StopBits, &scratch.DataBits, &scratch.Parity, &dtr,
                &rts, &lfSent, &echo, &lfReceived });
        scratch.DTREnable = dtr == 1;
        scratch.RTSEnable = rts == 1;
        scratch.DisplayName = ini.readString(Connections, connectionKey(n, "Name"), scratch.DisplayName);
        scratch.IPAddress = ini.readString(Connections, connectionKey(n, "IP"), scratch.IPAddress);
        scratch.PortPresent = false;
        scratch.MenuItem = nullptr;
        scratch.AddLFToSentCR = lfSent == 1;
        scratch.AddLFToReceivedCR = lfReceived == 1;
        scratch.ShowCharactersTyped = echo == 1;
        const QStringList outOfRange = takeLineValuesInRange(scratch);

        const int repeated = duplicateOf(scratch, kept);
        if (repeated >= 0) {
            packedIndexOfRead.push_back(repeated);
            continue;
        }
        if (!outOfRange.isEmpty())
            replaced << connectionKey(n, "Settings") + QStringLiteral(": ")
                    + outOfRange.join(QStringLiteral(", "));
        Setup.ConnectionTable[kept] = scratch;
        packedIndexOfRead.push_back(kept);
        if (scratch.isIP())
            ++ipKept;
        ++kept;
    }
    Setup.ConnectionCount = kept;

    int current = -1;
    if (savedCurrent >= 0 && size_t(savedCurrent) < packedIndexOfRead.size())
        current = packedIndexOfRead[size_t(savedCurrent)];
    if (current < 0 || current >= kept) {
        const ConnectStruct* first = std::find_if(Setup.ConnectionTable, Setup.ConnectionTable + kept,
            [](const ConnectStruct& e) { return e.isSerial(); });
        current = first == Setup.ConnectionTable + kept ? 0 : int(first - Setup.ConnectionTable);
    }
    Setup.CurrentConnection = current;
    return ipKept;
}

} // namespace

QString SettingsFilePath()
{
    return DFC(Setup.DataDirectory, SettingsFileName);
}

QString SettingsErrorText(const QString& path)
{
    return QLatin1String("ERROR: Corvanite could not open the following settings file with full access "
                         "(read/modify/write):\n\n        \"")
        + path
        + QLatin1String(
            "\"\n\nYou MUST have full access to this file and all files in this directory and sub-directory "
            "or "
            "Corvanite will not run correctly.\n\nPlease contact your IT/IS department to have them check "
            "your "
            "machine for file access permission settings for programs and applications.  Corvanite must have "
            "full read/write permission for files in the application folder (also called the program data "
            "directory, shown above) to function correctly. By default, Windows permits this access for "
            "applications, however, local or network group and security polices set by your network "
            "administrator can override these default settings.  To correct this, please set the program "
            "directory and subdirectories permission for full read/write permissions for all users.");
}

void SetSettingsErrorBoxHook(SettingsErrorBoxHook hook)
{
    g_errorBoxHook = hook;
}

void LoadSavedSettings()
{
    g_saveSuppressed = false;
    g_folderStandIns.clear();
    const QString path = SettingsFilePath();
    QByteArray bytes;
    QString why;
    FileRead read = ReadRegularFile(path, bytes, &why);
    if (read == FileRead::Missing)
        return startWithoutFile();
    if (read == FileRead::NotAFile)
        return startBesideNonFile(path, why);

    bool asked = false;
    while (!OpensForReadAndWrite(path)) {
        MakeSound(MB_ICONHAND);
        const SettingsErrorBoxHook box = g_errorBoxHook ? g_errorBoxHook : &ShowSettingsErrorBox;
        if (box(QLatin1String(SettingsErrorTitle), SettingsErrorText(path)) != CriticalAnswer::Retry) {
            g_saveSuppressed = true;
            return;
        }
        asked = true;
    }
    // What the user fixed while the box was up is read as it is now.
    if (asked || read != FileRead::Read)
        read = ReadRegularFile(path, bytes, &why);
    if (read == FileRead::NotAFile)
        return startBesideNonFile(path, why);
    if (read != FileRead::Read) {
        g_saveSuppressed = true;
        return;
    }

    IniFile ini;
    ini.parse(bytes);
    QStringList notTaken;
    if (!ini.wellFormed())
        notTaken << QStringLiteral("it holds a NUL character, so it may hold more than could be read");
    if (const int left = connectionsNotRead(ini); left > 0)
        notTaken << QStringLiteral("%1 of its connections are left out, as Corvanite takes only Connection1 "
                                   "to Connection%2")
                        .arg(left)
                        .arg(MaxConnections);
    if (!notTaken.isEmpty() && !keepAsRead(path, bytes, notTaken.join(QStringLiteral("; "))))
        g_saveSuppressed = true;

    WindowRectStruct& main = Setup.MainWindowRect;
    WindowRectStruct& spare = Setup.SpareWindowRect;
    WindowRectStruct& editor = Setup.EditorWindowRect;
    // The main window's rectangle is kept as left, top, height, width; the others as left, top, width,
    // height.
    scanValue(ini, General, QStringLiteral("Position"),
        { &main.Left, &main.Top, &main.Height, &main.Width, &spare.Left, &spare.Top, &spare.Width,
            &spare.Height, &editor.Left, &editor.Top, &editor.Width, &editor.Height });

    int32_t logging = 1, logDuringTransfers = 1, unused = 0;
    const QString options = ini.readString(General, QStringLiteral("GeneralOptions"), QString());
    if (!options.isEmpty()) {
        ScanValueList(options,
            { &Setup.DateFormat, &Setup.UnitSystem, &Setup.LatLonFormat, &logging, &logDuringTransfers,
                &unused });
        Setup.LoggingEnabled = logging == 1;
        Setup.LogDuringTransfers = logDuringTransfers == 1;
    }

    Setup.LogDirectory = ini.readString(Directories, QStringLiteral("LogFiles"), Setup.LogDirectory);
    Setup.UploadDirectory = ini.readString(Directories, QStringLiteral("UploadFiles"), Setup.UploadDirectory);
    Setup.DownloadDirectory
        = ini.readString(Directories, QStringLiteral("DownloadFiles"), Setup.DownloadDirectory);

    // The stored count is replaced by the number of entries kept.
    int32_t storedCount = Setup.ConnectionCount;
    int32_t savedCurrent = Setup.CurrentConnection;
    scanValue(ini, Connections, QStringLiteral("Current"), { &storedCount, &savedCurrent });
    QStringList replaced;
    if (loadConnections(ini, savedCurrent, replaced) == 0)
        appendBuiltInNetworkEntry();
    tellReplacedValues(path, replaced);

    const QString explorer = ini.readString(FerroxPlus, QStringLiteral("General"), QString());
    if (!explorer.isEmpty()) {
        int32_t deviceTab = 0, maxBaud = 1;
        ScanValueList(explorer, { &deviceTab, &Setup.ExplorerSplitterPos, &maxBaud });
        Setup.DeviceTabActive = deviceTab == 1;
        Setup.SwitchToMaxBaud = maxBaud == 1;
    }
    Setup.PCExplorerDirectory
        = ini.readString(FerroxPlus, QStringLiteral("PCExplorerDirectory"), Setup.PCExplorerDirectory);

    checkFolder(Setup.LogDirectory, Setup.DefaultLogDirectory, true, "Log Files", true);
    checkFolder(Setup.UploadDirectory, Setup.TransferDirectory, true, "Upload Files", false);
    checkFolder(Setup.DownloadDirectory, Setup.DefaultDownloadDirectory, true, "Download Files", true);
    checkFolder(Setup.PCExplorerDirectory, Setup.DataDirectory, false, "computer explorer", false);
}

void UseFolderForThisRun(QString& field, const QString& folder)
{
    if (field == folder)
        return;
    const auto standIn = std::find_if(g_folderStandIns.begin(), g_folderStandIns.end(),
        [&field](const FolderStandIn& s) { return s.field == &field; });
    if (standIn == g_folderStandIns.end())
        g_folderStandIns.push_back({ &field, field, folder });
    else
        standIn->standIn = folder;
    field = folder;
}

void FolderChosen(const QString& field)
{
    std::erase_if(g_folderStandIns, [&field](const FolderStandIn& s) { return s.field == &field; });
}

QStringList TakeSettingsNotices()
{
    QStringList notices = std::exchange(g_notices, QStringList());
    for (const QString& map : { PortMap::shared().takeLoadProblem(), PortMap::shared().takeSaveFailure() })
        if (!map.isEmpty())
            notices << map;
    return notices;
}

void SaveSystemSettings()
{
    if (g_saveSuppressed)
        return;
    const WindowRectStruct& main = Setup.MainWindowRect;
    const WindowRectStruct& spare = Setup.SpareWindowRect;
    const WindowRectStruct& editor = Setup.EditorWindowRect;

    IniFile ini;
    ini.writeString(General, QStringLiteral("Position"),
        QString::asprintf("%i,%i,%i,%i,%i,%i,%i,%i,%i,%i,%i,%i", main.Left, main.Top, main.Height, main.Width,
            spare.Left, spare.Top, spare.Width, spare.Height, editor.Left, editor.Top, editor.Width,
            editor.Height));
    ini.writeString(General, QStringLiteral("GeneralOptions"),
        QString::asprintf("%i,%i,%i,%i,%i,%i", Setup.DateFormat, Setup.UnitSystem, Setup.LatLonFormat,
            int(Setup.LoggingEnabled), int(Setup.LogDuringTransfers), 0));
    ini.writeString(Directories, QStringLiteral("LogFiles"), folderAsStored(Setup.LogDirectory));
    ini.writeString(Directories, QStringLiteral("UploadFiles"), folderAsStored(Setup.UploadDirectory));
    ini.writeString(Directories, QStringLiteral("DownloadFiles"), folderAsStored(Setup.DownloadDirectory));
    ini.writeString(Connections, QStringLiteral("Current"),
        QString::asprintf("%i,%i", Setup.ConnectionCount, Setup.CurrentConnection));
    const int count = std::clamp(Setup.ConnectionCount, 0, MaxConnections);
    for (int i = 0; i < count; ++i) {
        const ConnectStruct& e = Setup.ConnectionTable[i];
        ini.writeString(Connections, connectionKey(i + 1, "Settings"),
            QString::asprintf("%i,%u,%i,%i,%i,%i,%i,%i,%i,%i", e.Port, e.BaudRate, e.StopBits, e.DataBits,
                e.Parity, int(e.DTREnable), int(e.RTSEnable), int(e.AddLFToSentCR),
                int(e.ShowCharactersTyped), int(e.AddLFToReceivedCR)));
        ini.writeString(Connections, connectionKey(i + 1, "Name"), e.DisplayName);
        ini.writeString(Connections, connectionKey(i + 1, "IP"), e.IPAddress);
    }
    ini.writeString(FerroxPlus, QStringLiteral("General"),
        QString::asprintf(
            "%i,%i,%i", int(Setup.DeviceTabActive), Setup.ExplorerSplitterPos, int(Setup.SwitchToMaxBaud)));
    ini.writeString(
        FerroxPlus, QStringLiteral("PCExplorerDirectory"), folderAsStored(Setup.PCExplorerDirectory));
    const QString path = SettingsFilePath();
    const bool existed = QFileInfo::exists(path);
    QString reason;
    if (ini.save(path, &reason))
        return;
    qWarning("Corvanite: the settings file %s could not be written (%s); %s", qPrintable(path),
        qPrintable(reason), existed ? "the previous one is kept" : "none is there");
    g_notices << QStringLiteral("The settings file \"%1\" could not be written: %2.\n\n%3")
                     .arg(QDir::toNativeSeparators(path), reason,
                         existed ? QStringLiteral(
                             "The file is kept as it was; the settings of this run are not saved.")
                                 : QStringLiteral("The settings of this run are not saved."));
}
