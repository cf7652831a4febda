/*
 * Runs the link to the logger as a state machine driven by tick(). Each step function sends its
 * command on the first tick after the state was entered, when SessionTicks is 1, and then polls
 * ReplyComplete, ReplyFailed and CopyFailed. The receive side sets those flags as it judges lines
 * in receiveByte; for tree and listing replies it hands the raw bytes to a ReplyLineSplitter
 * instead. A link goes through ENQ identity, an optional baud switch, a clock check, then the tree
 * and a listing, and then idles until another step is started. A store step (files sent to the
 * logger) ends by listing the target folder, and m_storeStage brings that listing back to the
 * store step, which only then judges each file.
 */
#include "device/DeviceSession.h"

#include "device/ComputerFiles.h"
#include "util/Util.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// ENQ begins and retries linking, and confirms the new rate after a baud switch; CANCEL closes a
// file that STORE has just opened, so that the file stays empty.
constexpr char ENQ = 0x05;
constexpr char CANCEL = 0x18;
// Ends a batch the logger sends (and is harmless before the first and after a batch it receives).
const QByteArray BatchEnd("\x03\r");
// Bits per byte on the line; rateSwitchTick multiplies a byte count by this to get the time a run
// of bytes takes at a given rate.
constexpr int LinkBits = 10; // start, eight data bits, stop
// The command, its echo and the reply cross the line at the old rate before the switch.
constexpr int SwitchBytes = 40;
// The switch wait is never shorter than MinSwitchWaitMs. SwitchMarginMs is added to twice the line
// time, and TickMs turns milliseconds into ticks.
constexpr int MinSwitchWaitMs = 700;
constexpr int SwitchMarginMs = 200;
constexpr int TickMs = 100;
// After the port took the new rate: ENQ one tick later, a reply accepted from the next, and the
// switch given up this many ticks after the port changed.
constexpr int SwitchGiveUpTicks = 7;
// The firmware version from which the program works fully.
constexpr int FullFirmwareVersion = 106;

// No escaping is done: a name holding a double quote would end the quoted text early, which is why
// the name checks refuse such names before they reach a command.
QByteArray quoted(const QByteArray& path)
{
    return "\"" + path + "\"";
}

// The listing's last line, as it is known before the reply's line end is: the free-space line, or the
// error a logger that cannot list the folder answers instead.
bool EndsListing(const QByteArray& line)
{
    // Used as the splitter's LastLine for listing replies, so that a reply whose line end was
    // never learnt still ends at its free-space or ERR# line.
    return ParseListingLine(line).kind == ListingLine::End || StartsWithNoCase(line, "ERR#");
}

// The states that send computer files to the logger. They alone are recorded in m_storeState and
// collect the logger's answer after a file's end (transferEnded).
bool storesFiles(int state)
{
    return state == dsSendBackFile || state == dsSendCutFiles || state == dsSendCopiedFiles;
}

} // namespace

// Appends the working copy's path, in the platform's separators, to the shared EditKeptNote text.
QString EditKeptText(const QString& workingCopy)
{
    return QString::fromLatin1(EditKeptNote)
        + QStringLiteral(" Until then the edit is also kept in \"%1\", which stays when the program ends.")
              .arg(QDir::toNativeSeparators(workingCopy));
}

// The tree is reset here so that TreeRows and TreePaths start with the root row, and
// GetCurrentDirectoryW gives "/" before any tree has arrived.
DeviceSession::DeviceSession(DeviceSessionHost& host)
    : m_host(host)
{
    m_tree.reset();
    TreeRows = m_tree.rows;
    TreePaths = m_tree.paths;
}

// Ticks from the BAUD command to the port's switch. At 1200 bit/s the 40 bytes take 400000/1200 =
// 333 ms, and 2*333+200 = 866 ms gives 1 + (866+99)/100 = 10 ticks. At 9600 bit/s it is 2*41+200 =
// 282 ms, below 700, so 700 ms gives 8 ticks. A rate of 0 also gives 8. The leading 1 is the tick
// that sent the command.
int DeviceSession::rateSwitchTick(uint32_t oldRate)
{
    int waitMs = MinSwitchWaitMs;
    if (oldRate > 0) {
        const qint64 lineMs = qint64(SwitchBytes) * LinkBits * 1000 / oldRate;
        waitMs = int(std::max<qint64>(waitMs, 2 * lineMs + SwitchMarginMs));
    }
    return 1 + (waitMs + TickMs - 1) / TickMs;
}

// A new step may start only from idle with no transfer running, since each step owns ReplyMode and
// the reply buffer.
bool DeviceSession::canStartStep(bool transferActive) const
{
    return DeviceState == dsIdle && !transferActive;
}

// The states that work through one of the pending FX or PC lists item by item, using FileOpIndex
// or DirOpIndex.
bool DeviceSession::worksPendingList() const
{
    switch (DeviceState) {
    case dsDeleteFiles:
    case dsRemoveFolders:
    case dsMoveFiles:
    case dsMoveFolders:
    case dsCopyFiles:
    case dsCopyFolders:
    case dsFetchCutFiles:
    case dsDeleteFetchedFiles:
    case dsFetchCopiedFiles:
    case dsSendCutFiles:
    case dsSendCopiedFiles:
        return true;
    default:
        return false;
    }
}

// startStep clears m_listingTarget, so the flag must be set after it; otherwise the listing would
// be taken as the shown folder's.
void DeviceSession::startTargetListing(const QByteArray& folder)
{
    startStep(dsListing);
    TargetFolder = folder;
    m_listingTarget = true;
}

// Resets everything a step owns before DeviceState changes. m_storeState keeps the state only for
// the three store states and is 0 otherwise.
void DeviceSession::startStep(int state)
{
    m_listingTarget = false;
    // A store step's files are its own: one abandoned before is neither checked nor reported.
    m_stores.clear();
    m_storeState = storesFiles(state) ? state : 0;
    m_storeStage = StoreStage::Sending;
    ReplyMode = false;
    SessionTicks = 0;
    switch (state) {
    case dsRemoveFolders:
    case dsMoveFolders:
    case dsCopyFolders: {
        // A folder and one inside it in one list: the inner one goes with the outer one.
        QList<QByteArray>& list = state == dsRemoveFolders ? FXDirDeleteList
            : state == dsMoveFolders                       ? FXDirCutList
                                                           : FXDirCopyList;
        // A folder named twice is worked once, at its first place.
        QList<QByteArray> kept;
        // An entry is dropped when it lies inside another entry. For the same name twice, only an
        // earlier entry covers it, so the first stays. Example: ["/A", "/A/B", "/A"] keeps only
        // the first "/A": "/A/B" lies inside it, and the second "/A" equals an earlier one.
        for (qsizetype i = 0; i < list.size(); ++i) {
            bool covered = false;
            for (qsizetype j = 0; j < list.size() && !covered; ++j)
                covered = j != i && InsideDeviceFolder(list[i], list[j])
                    && (j < i || !SameDeviceName(list[i], list[j]));
            if (!covered)
                kept << list[i];
        }
        list = kept;
        DirOpIndex = 0;
        break;
    }
    // The send steps take their files from the PC cut or copy list, less those named in
    // SendLeftOut. They then fall through to reset the item index and the failure lists like the
    // other list steps.
    case dsSendCutFiles:
    case dsSendCopiedFiles:
        SendItems.clear();
        for (const QString& file : state == dsSendCutFiles ? PCFileCutList : PCFileCopyList)
            if (!SendLeftOut.contains(file))
                SendItems << file;
        [[fallthrough]];
    case dsDeleteFiles:
    case dsMoveFiles:
    case dsCopyFiles:
    case dsFetchCutFiles:
    case dsFetchCopiedFiles:
        FileOpIndex = 0;
        FetchedWhole.clear();
        TransferFailures.clear();
        break;
    case dsFetchFile:
    case dsSendBackFile:
        TransferFailures.clear();
        break;
    default:
        break;
    }
    // SendLeftOut counts only for the step started right after it was filled; it is cleared for
    // every step.
    SendLeftOut.clear();
    // What an abandoned step found out about the computer's folder belongs to that step only.
    m_computerProblem.clear();
    m_computerFailures.clear();
    DeviceState = state;
}

// Returns the message that makes the paste impossible, or an empty text when it may run. A folder
// cannot go into itself or below itself, and a file cannot be copied into its own parent; an empty
// target stands for "/".
QString DeviceSession::refuseListStep(int state, const QByteArray& target) const
{
    if (state == dsMoveFolders || state == dsCopyFolders) {
        for (const QByteArray& item : state == dsMoveFolders ? FXDirCutList : FXDirCopyList)
            if (InsideDeviceFolder(target, item))
                return "A folder cannot be moved or copied into itself:\n\n" + ShownDeviceName(item);
    }
    if (state == dsCopyFiles) {
        for (const QByteArray& item : FXFileCopyList)
            if (SameDeviceName(DeviceParent(item), target.isEmpty() ? QByteArray("/") : target))
                return "A file cannot be copied into its own folder:\n\n" + ShownDeviceName(item);
    }
    return {};
}

// Row 0 is the root, and a row out of range also falls back to "/", so callers always get a usable
// path.
QByteArray DeviceSession::GetCurrentDirectoryW() const
{
    if (SelectedDirRow < 1 || SelectedDirRow >= TreePaths.size())
        return "/";
    return TreePaths[SelectedDirRow];
}

void DeviceSession::ClearLists()
{
    FXFileCutList.clear();
    FXFileCopyList.clear();
    FXFileDeleteList.clear();
    FXDirCutList.clear();
    FXDirCopyList.clear();
    FXDirDeleteList.clear();
    PCFileCutList.clear();
    PCFileCopyList.clear();
    PCFileDeleteList.clear();
}

// A row out of range gives an empty name rather than failing.
QByteArray DeviceSession::dirFileName(int row) const
{
    return row >= 0 && row < DirFiles.size() ? DirFiles[row].name : QByteArray();
}

namespace {

// The name is checked first, then each folder of its path. The text is the shown name and the
// reason on two lines, or empty when the item can be worked on.
QString unworkable(const QByteArray& path, const QByteArray& name)
{
    QString why = ListedNameRefusal(name);
    if (why.isEmpty())
        why = DevicePathRefusal(path);
    return why.isEmpty() ? QString() : ShownDeviceName(name) + QStringLiteral("\n") + why;
}

} // namespace

// Negative starts are raised to 0 and the loop stops at the listing's end, so any range may be
// passed. Every file is checked against the one ListedDirPath.
QStringList DeviceSession::unworkableFiles(int first, int last) const
{
    QStringList out;
    for (int row = std::max(first, 0); row <= last && row < DirFiles.size(); ++row)
        if (const QString why = unworkable(ListedDirPath, DirFiles[row].name); !why.isEmpty())
            out << why;
    return out;
}

// Starts at row 1 so that the root is never refused, and stops at the shorter of TreeRows and
// TreePaths.
QStringList DeviceSession::unworkableFolders(int first, int last) const
{
    QStringList out;
    for (int row = std::max(first, 1); row <= last && row < TreeRows.size() && row < TreePaths.size(); ++row)
        if (const QString why = unworkable(TreePaths[row], SplitTreeRow(TreeRows[row]).name); !why.isEmpty())
            out << why;
    return out;
}

// ---- Receive side ------------------------------------------------------------------------------

void DeviceSession::collectReplyChar(int byte)
{
    // Any byte counts as an answer, even outside reply mode, so a logger that is still sending is
    // never taken as silent.
    m_quietTicks = 0;
    if (!ReplyMode)
        return;
    // Tree and listing replies go to the splitter byte for byte, names included; the filter below
    // would drop control bytes from them.
    if (repliesSplitByLineEnd()) {
        takeListedByte(char(byte));
        return;
    }
    // TAB and every byte from the blank up; the replies read here hold no names.
    if (byte != '\t' && (byte < 0x20 || byte > 0xFF))
        return;
    // The buffer holds at most 991 bytes before its NUL. A longer line starts over, so its
    // beginning is lost.
    if (ReplyLength > 990)
        clearReplyLine();
    ReplyLine[ReplyLength++] = char(byte);
    ReplyLine[ReplyLength] = 0;
}

// The two states whose replies carry device names and so are split by the logger's own line end.
bool DeviceSession::repliesSplitByLineEnd() const
{
    return DeviceState == dsTree || DeviceState == dsListing;
}

// Lines that one byte completes are handled in order. Once a line has ended the step through
// stepDone, the rest of the batch is dropped.
void DeviceSession::takeListedByte(char byte)
{
    QList<QByteArray> lines;
    m_replyLines.add(byte, lines);
    for (const QByteArray& line : lines) {
        // A line that ends the reply ends the step; what follows it is no longer read as its reply.
        if (!ReplyMode || !repliesSplitByLineEnd())
            return;
        if (DeviceState == dsTree)
            treeLine(line);
        else
            listingLine(line);
    }
}

// Length and NUL are reset together, so replyText sees an empty line.
void DeviceSession::clearReplyLine()
{
    ReplyLength = 0;
    ReplyLine[0] = 0;
}

// A CR ends a judged line. In split states it may belong to a CR LF run or even to a name, so it
// goes to the splitter like any other byte.
void DeviceSession::judgeReplyLine()
{
    m_quietTicks = 0;
    if (!ReplyMode)
        return;
    if (repliesSplitByLineEnd()) {
        takeListedByte('\r');
        return;
    }
    ReplyLine[ReplyLength] = 0;
    judgeCollectedLine();
}

// Every effect except CompleteKeep clears the line afterwards, a line that matches nothing
// included. CompleteKeep leaves the text in place for the linking steps, which read it on their
// next tick.
void DeviceSession::judgeCollectedLine()
{
    const QByteArray line = replyText();
    switch (JudgeReply(DeviceState, TransferPhase, line)) {
    case ReplyEffect::None:
        break;
    case ReplyEffect::CompleteKeep:
        // The linking states read the line on their next tick; a following line is appended.
        ReplyComplete = true;
        return;
    case ReplyEffect::Complete:
        ReplyComplete = true;
        m_completedLine = line;
        break;
    case ReplyEffect::CopyFailed:
        ReplyComplete = true;
        CopyFailed = true;
        FailedReply = line;
        break;
    case ReplyEffect::Failed:
        ReplyComplete = true;
        ReplyFailed = true;
        FailedReply = line;
        break;
    case ReplyEffect::TreeLine:
        treeLine(line);
        break;
    case ReplyEffect::ListingLine:
        listingLine(line);
        break;
    case ReplyEffect::RenameLine:
        renameLine(line);
        break;
    case ReplyEffect::EchoSeen:
        TransferPhase = tpEchoSeen;
        m_handOverTicks = 0;
        break;
    case ReplyEffect::LoggerReady:
        TransferPhase = tpLoggerReady;
        m_handOverTicks = 0;
        // The size the ready line announces is kept next to the listed size, so that
        // FetchShortfall can compare the fetched file against both.
        m_fetchExpected.readySize = ReadyLineSize(line);
        break;
    }
    clearReplyLine();
}

// A CR judges the line. Every other byte is collected; outside the split states an LF falls below
// the blank and is dropped.
void DeviceSession::receiveByte(int byte)
{
    if (byte == '\r')
        judgeReplyLine();
    else
        collectReplyChar(byte);
}

// The noise is stripped only to decide what the line is. A folder line is added as sent, so a
// stray byte stays in its name and refuses it. Only the tree's end line goes on.
void DeviceSession::treeLine(const QByteArray& line)
{
    // A folder's name keeps every byte the logger sent in it, so it is refused, not mistaken; noise in
    // front of the tree's other lines does not make them folders.
    const QByteArray text = WithoutLeadingNoise(line);
    const bool folder = TreeParser::kind(text) == TreeParser::Line::Folder;
    if (m_tree.addLine(folder ? line : text) != TreeParser::Line::End)
        return;
    // The selection stays on its folder when the tree around it changed (or follows its rename).
    const QByteArray selected = m_followPath.isEmpty() ? GetCurrentDirectoryW() : m_followPath;
    m_followPath.clear();
    TreeRows = m_tree.rows;
    TreePaths = m_tree.paths;
    SelectedDirRow = 0;
    for (int i = 1; i < TreePaths.size(); ++i)
        if (SameDeviceName(TreePaths[i], selected)) {
            SelectedDirRow = i;
            break;
        }
    m_host.treeChanged();
    // The selected folder's listing follows every new tree.
    stepDone(dsListing);
}

// File lines accumulate in m_listing. An End line or an ERR# line finishes the listing, so a
// refused folder lists with whatever was gathered, usually nothing.
void DeviceSession::listingLine(const QByteArray& sent)
{
    // The columns count from the logger's first character; a name keeps every byte it was sent with.
    const QByteArray line = WithoutLeadingNoise(sent);
    const ListingLine parsed = ParseListingLine(line);
    if (parsed.kind == ListingLine::File) {
        m_listing << parsed.file;
        return;
    }
    // A logger that cannot list the folder says so instead of the free-space line.
    if (parsed.kind != ListingLine::End && !StartsWithNoCase(line, "ERR#"))
        return;
    SortListing(m_listing);
    // Every listing read is cached under its folder; listedSize uses the cache to know a file's
    // size for a later fetch.
    m_listedFolders.insert(m_listingPath, m_listing);
    // A target listing feeds TargetFiles for a paste or a store check and leaves the shown listing
    // untouched.
    if (m_listingTarget) {
        m_listingTarget = false;
        TargetFilesPath = m_listingPath;
        TargetFiles = m_listing;
        m_listing.clear();
        stepDone(dsIdle);
        m_host.targetFolderListed();
        return;
    }
    DirFiles = m_listing;
    ListedDirPath = m_listingPath;
    m_listing.clear();
    m_host.listingChanged();
    stepDone(dsIdle);
}

// Only lines starting OK or ERR# answer the rename; the echo and other lines are ignored.
void DeviceSession::renameLine(const QByteArray& line)
{
    const bool ok = StartsWithNoCase(line, "OK");
    if (!ok && !StartsWithNoCase(line, "ERR#"))
        return;
    if (!ok) {
        // The old name stays; the logger's reason is shown as for its other refusals.
        FailedReply = line;
        listFailed("REN",
            DeviceState == dsRenameFile ? JoinDevicePath(RenameDirectory, RenameOldName) : RenameDirectory,
            dsIdle);
        return;
    }
    // A selection in or below the renamed folder follows it. Example: renaming "/A" to "/B" with
    // "/A/C" selected sets m_followPath to "/B/C", which treeLine selects once the tree is read
    // again.
    if (DeviceState == dsRenameFolder) {
        const QByteArray selected = GetCurrentDirectoryW();
        if (InsideDeviceFolder(selected, RenameDirectory) && selected != "/")
            m_followPath = m_renamedPath + selected.mid(RenameDirectory.size());
        stepDone(dsTree);
        return;
    }
    // The row renamed is the one the commit captured; when the listing changed since, list again.
    if (RenameCommitRow >= 0 && RenameCommitRow < DirFiles.size()
        && DirFiles[RenameCommitRow].name == RenameOldName) {
        DirFiles[RenameCommitRow].name = RenameNewName;
        m_host.listingChanged();
        stepDone(dsIdle);
    } else {
        stepDone(dsListing);
    }
}

// ---- Ticks -------------------------------------------------------------------------------------

bool DeviceSession::waitsForText() const
{
    switch (DeviceState) {
    case dsReadClock:
    case dsSetClock:
    case dsTree:
    case dsListing:
    case dsRenameFile:
    case dsRenameFolder:
    case dsNewFile:
    case dsNewFileClose:
    case dsNewFolder:
    case dsDeleteFiles:
    case dsRemoveFolders:
    case dsMoveFiles:
    case dsMoveFolders:
    case dsCopyFiles:
    case dsCopyFolders:
    case dsDeleteFetchedFiles:
        return ReplyMode;
    default:
        return false;
    }
}

// SessionTicks rises first, so a step sees 1 on its first tick after startStep or stepDone set 0.
// The silence count starts only after that tick, because that tick sends the command.
void DeviceSession::tick()
{
    ++SessionTicks;
    if (waitsForText() && SessionTicks > 1 && ++m_quietTicks >= NoAnswerLimit) {
        noAnswer();
        return;
    }
    switch (DeviceState) {
    case dsStart:
        stepStart();
        break;
    case dsIdentity:
        stepIdentity();
        break;
    case dsMaxBaud:
        stepMaxBaud();
        break;
    case dsReadClock:
        stepReadClock();
        break;
    case dsSetClock:
        stepSetClock();
        break;
    case dsTree:
        stepTree();
        break;
    case dsListing:
        stepListing();
        break;
    case dsIdle:
        idle();
        break;
    case dsRenameFile:
    case dsRenameFolder:
        stepRename();
        break;
    case dsNewFile:
        stepNewFile();
        break;
    case dsNewFileClose:
        stepNewFileClose();
        break;
    case dsNewFolder:
        stepNewFolder();
        break;
    case dsDeleteFiles:
    case dsRemoveFolders:
    case dsMoveFiles:
    case dsMoveFolders:
    case dsCopyFiles:
    case dsCopyFolders:
    case dsDeleteFetchedFiles:
        stepList();
        break;
    case dsFetchFile:
        stepTransferFile();
        break;
    case dsSendBackFile:
        stepSendBack();
        break;
    case dsFetchCutFiles:
    case dsFetchCopiedFiles:
        stepFetchList();
        break;
    case dsSendCutFiles:
    case dsSendCopiedFiles:
        stepSendList();
        break;
    case dsDead:
        m_host.stopTimer();
        break;
    default:
        break;
    }
}

// The splitter is armed for every command, but only tree and listing states feed it. A tree reply
// ends at an empty line, and a listing ends at the line EndsListing accepts.
void DeviceSession::commandStart()
{
    clearReplyLine();
    if (DeviceState == dsTree)
        m_replyLines.start("Directory TREE for", nullptr, true);
    else
        m_replyLines.start(" Directory of ", &EndsListing, false);
    ReplyComplete = false;
    ReplyMode = true;
    ReplyFailed = false;
    FailedReply.clear();
    LinkRetries = 0;
    m_quietTicks = 0;
}

void DeviceSession::send(const QByteArray& bytes)
{
    m_host.sendBytes(bytes);
}

// The host hears only of changes, so the many repeated calls stay cheap.
void DeviceSession::busyCursor(bool on)
{
    if (on == m_busyCursor)
        return;
    m_busyCursor = on;
    m_host.setBusyCursor(on);
}

// When a store step's target listing finishes, it asks for idle; it is sent back to the store
// state at the Listed stage instead. Being idle there would let another step start before the
// store is judged.
void DeviceSession::stepDone(int next)
{
    ReplyMode = false;
    SessionTicks = 0;
    // The listing a store step reads to see what the logger holds goes back to that step, which ends
    // there; the session is never idle in between, where another step could start first.
    if (next == dsIdle && m_storeStage == StoreStage::Listing) {
        m_storeStage = StoreStage::Listed;
        next = m_storeState;
    }
    DeviceState = next;
}

// storeStep reads DeviceState, so it is taken before the state becomes dsDead. Unchecked stores
// are then reported as not listed.
void DeviceSession::noAnswer()
{
    // The logger stopped answering: the same end as a logger that never answered, so the user can
    // leave the tab and link again.
    const bool storesUnchecked = storeStep() != 0;
    ReplyMode = false;
    DeviceState = dsDead;
    busyCursor(false);
    m_host.stopTimer();
    m_host.showLinkText(QStringLiteral("No Ferrox Plus!"), DeviceSessionHost::LinkStyle::Failed);
    MakeSound(MB_ICONHAND);
    // Stored files whose listing never came are kept on the computer, and the user is told.
    if (storesUnchecked)
        finishStores(false);
}

// The timer is not stopped here; tick's dsDead case stops it on the next tick.
void DeviceSession::failLink()
{
    m_host.showLinkText(QStringLiteral("No Ferrox Plus!"), DeviceSessionHost::LinkStyle::Failed);
    DeviceState = dsDead;
    MakeSound(MB_ICONHAND);
}

// Every link starts from nothing: lists, caches, identity, store bookkeeping and the update offer
// are cleared before the first ENQ. dsIdentity is not a waitsForText state, so its silence is
// handled by ENQ retries.
void DeviceSession::stepStart()
{
    m_listingTarget = false;
    m_listedFolders.clear();
    clearReplyLine();
    ReplyComplete = false;
    ReplyMode = true;
    SessionTicks = 0;
    LinkRetries = 0;
    FetchAction = fpNone;
    m_quietTicks = 0;
    // A logger linked before may have been another one: nothing of its identity survives.
    DeviceFirmwareVersion = 0;
    DeviceFirmwareLetter = ' ';
    std::memset(DeviceFirmwareDate, 0, sizeof DeviceFirmwareDate);
    LinkedDeviceText.clear();
    FirmwareUpdateOffered = false;
    UpdateButtonShown = false;
    m_computerProblem.clear();
    m_computerFailures.clear();
    m_stores.clear();
    m_storeState = 0;
    m_storeStage = StoreStage::Sending;
    m_host.sessionRestarted();
    m_host.showUpdateButton(false);
    busyCursor(false);
    ClearLists();
    m_host.showLinkText(QStringLiteral("Linking..."), DeviceSessionHost::LinkStyle::Busy);
    send(QByteArray(1, ENQ));
    DeviceState = dsIdentity;
}

// The identity line starts "FXP" plus one separator, so its fields begin at index 4. Example:
// fields "106B ..." give version 106 and letter 'B', shown as "V1.06B" (106/100 = 1, 106%100 = 6)
// followed by the eight date bytes.
void DeviceSession::stepIdentity()
{
    if (ReplyComplete) {
        const QByteArray line = replyText();
        if (!line.startsWith("FXP")) {
            // Kept: the next line is appended and cannot match before the next ENQ starts over.
            ReplyComplete = false;
            return;
        }
        ReplyMode = false;
        SessionTicks = 0;
        const QByteArray fields = line.mid(4);
        int version = 0;
        char letter = ' ';
        // %8c writes no NUL; the zeroed array and the explicit DeviceFirmwareDate[8] keep the text
        // terminated.
        char date[9] = {};
        const int n = std::sscanf(fields.constData(), "%3d%c %8c", &version, &letter, date);
        if (n >= 1)
            DeviceFirmwareVersion = version;
        if (n >= 2)
            DeviceFirmwareLetter = letter;
        if (n >= 3)
            std::memcpy(DeviceFirmwareDate, date, 8);
        DeviceFirmwareDate[8] = 0;
        char text[64];
        std::snprintf(text, sizeof text, "V%i.%02i%c %s", DeviceFirmwareVersion / 100,
            DeviceFirmwareVersion % 100, DeviceFirmwareLetter, DeviceFirmwareDate);
        LinkedDeviceText = QString::fromLatin1(text);
        m_host.showLinkText(LinkedDeviceText, DeviceSessionHost::LinkStyle::Plain);
        NewestFirmwarePath
            = m_host.newestFirmware(NewestFirmwareVersion, DeviceFirmwareLetter, NewestFirmwareLetter);
        const bool ip = m_host.ipLink();
        // An update is offered only over a serial link, and only for a newer version than the
        // logger's.
        if (!ip && !NewestFirmwarePath.isEmpty() && NewestFirmwareVersion > DeviceFirmwareVersion) {
            UpdateButtonShown = true;
            m_host.showUpdateButton(true);
            FirmwareUpdateOffered = true;
        }
        // An IP link has no port rate to switch, so it goes straight to the clock.
        DeviceState = ip ? dsReadClock : dsMaxBaud;
        return;
    }
    // Each LinkRetryTicks without an identity line resends ENQ; after LinkTries attempts in all,
    // the link fails.
    if (SessionTicks < LinkRetryTicks)
        return;
    ++LinkRetries;
    if (LinkRetries < LinkTries) {
        send(QByteArray(1, ENQ));
        SessionTicks = 0;
        clearReplyLine();
    } else {
        failLink();
    }
}

// ReplyMode is off from the first tick to the ENQ at switchTick+1, so the BAUD command's echo and
// reply at the old rate are never collected. The port changes at switchTick, and a reply counts
// from switchTick+2.
void DeviceSession::stepMaxBaud()
{
    if (SessionTicks == 1) {
        MaxBaudRate = m_host.portMaxBaudRate();
        const uint32_t rate = m_host.portBaudRate();
        if (rate < MaxBaudRate && m_host.switchToMaxBaudWanted()) {
            BaudBeforeSwitch = int(rate);
            send("BAUD=" + QByteArray::number(MaxBaudRate) + "\r");
        } else {
            SessionTicks = 0;
            DeviceState = dsReadClock;
        }
        return;
    }
    const int switchTick = rateSwitchTick(uint32_t(BaudBeforeSwitch));
    if (SessionTicks == switchTick) {
        m_host.setPortRate(MaxBaudRate);
        return;
    }
    if (SessionTicks == switchTick + 1) {
        commandStart();
        m_host.showLinkText(QStringLiteral("Switching Baud..."), DeviceSessionHost::LinkStyle::Busy);
        send(QByteArray(1, ENQ));
        return;
    }
    if (SessionTicks < switchTick + 2)
        return;
    // Only an identity line at the new rate confirms the switch. Any other line is dropped and the
    // wait goes on until the give-up tick.
    if (ReplyComplete) {
        if (replyText().startsWith("FXP")) {
            m_host.showLinkText(LinkedDeviceText, DeviceSessionHost::LinkStyle::Plain);
            SavedBaudRate = BaudBeforeSwitch;
            SessionTicks = 0;
            DeviceState = dsReadClock;
            return;
        }
        clearReplyLine();
        ReplyComplete = false;
        ReplyMode = true;
    }
    if (SessionTicks >= switchTick + SwitchGiveUpTicks) {
        DeviceState = dsDead;
        ReplyMode = false;
        m_host.setPortRate(0);
        m_host.stopTimer();
        m_host.showLinkText(LinkedDeviceText, DeviceSessionHost::LinkStyle::Plain);
        m_host.showMessage(QStringLiteral(
            "ERROR: Switch to Max Baud Rate failed!\n\nCycle power on Ferrox to return to original rate. "
            "Uncheck the box 'Switch to Max Baud' to prevent this issue."));
    }
}

// A refused or unreadable clock reply leads on to the tree without touching the clock. Only a
// readable reply can ask for dsSetClock.
void DeviceSession::stepReadClock()
{
    if (SessionTicks == 1) {
        commandStart();
        send("CK\r");
        return;
    }
    if (!ReplyComplete)
        return;
    const bool failed = ReplyFailed;
    const QByteArray line = m_completedLine;
    ReplyComplete = false;
    ReplyMode = false;
    SessionTicks = 0;
    DeviceState = dsTree;
    if (failed)
        return;
    int hour = 0, minute = 0, second = 0, month = 0, day = 0, year = 0;
    // The five bytes before the time are skipped, and all six numbers must be read or the clock is
    // left alone.
    const QByteArray fields = line.mid(5);
    if (std::sscanf(
            fields.constData(), "%2d:%2d:%2d Date=%2d/%2d/%4d", &hour, &minute, &second, &month, &day, &year)
        != 6)
        return;
    // Example: month 13 or hour 25 make an invalid date or time, and the clock is set.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Six numbers that make no date (a logger whose clock lost its battery) mean a wrong clock.
    if (!date.isValid() || !time.isValid()) {
        DeviceState = dsSetClock;
        return;
    }
    const qint64 offMs = CurrentLocalDateTime().msecsTo(QDateTime(date, time));
    if (offMs >= ClockToleranceMs || offMs <= -ClockToleranceMs)
        DeviceState = dsSetClock;
}

// The year is sent as 2000 plus its last two digits, always four digits. The reply is only
// awaited, not judged, before the tree is read.
void DeviceSession::stepSetClock()
{
    if (SessionTicks == 1) {
        commandStart();
        const QDateTime now = CurrentLocalDateTime();
        const QDate d = now.date();
        const QTime t = now.time();
        char command[48];
        std::snprintf(command, sizeof command, "CK=%02i/%02i/%04i,%02i:%02i:%02i\r", d.month(), d.day(),
            d.year() % 100 + 2000, t.hour(), t.minute(), t.second());
        send(command);
        return;
    }
    if (!ReplyComplete)
        return;
    ReplyComplete = false;
    stepDone(dsTree);
}

// The tree is reset before TREE is sent, so no row of an earlier tree mixes into the new one.
void DeviceSession::stepTree()
{
    if (SessionTicks != 1)
        return;
    commandStart();
    m_tree.reset();
    send("TREE \\\r");
}

// True while a listing of the shown folder is queued but its command has not gone out yet.
bool DeviceSession::selectedListingAhead() const
{
    return DeviceState == dsListing && SessionTicks < 1 && !m_listingTarget;
}

// A target listing always asks for every file ("*.*"). A shown listing uses the filter mask and
// records which tree row it belongs to.
void DeviceSession::stepListing()
{
    if (SessionTicks != 1)
        return;
    commandStart();
    m_listing.clear();
    if (m_listingTarget) {
        m_listingPath = TargetFolder;
        send(ListingCommand(m_listingPath, "*.*"));
        return;
    }
    ListedDirRow = SelectedDirRow;
    m_listingPath = GetCurrentDirectoryW();
    send(ListingCommand(m_listingPath, FilterMask));
}

// A file keeps its folder and changes only its name. A folder's new path is its parent's prefix
// plus the new name: "/A/B" renamed to "C" becomes "/A/C", and a path without '/' becomes "/C".
void DeviceSession::stepRename()
{
    if (SessionTicks != 1)
        return;
    commandStart();
    if (DeviceState == dsRenameFile) {
        send("REN " + quoted(JoinDevicePath(RenameDirectory, RenameOldName)) + " "
            + quoted(JoinDevicePath(RenameDirectory, RenameNewName)) + "\r");
        return;
    }
    const qsizetype slash = RenameDirectory.lastIndexOf('/');
    m_renamedPath = slash < 0 ? "/" + RenameNewName : RenameDirectory.left(slash + 1) + RenameNewName;
    send("REN " + quoted(RenameDirectory) + " " + quoted(m_renamedPath) + "\r");
}

// Sends "word \"path\"" on the first tick. It returns true only on the tick the logger's reply
// completes without failure; a failure is reported and moves on to `failed`.
bool DeviceSession::namedCommand(const char* word, const QByteArray& path, int failed)
{
    if (SessionTicks == 1) {
        commandStart();
        send(QByteArray(word) + " " + quoted(path) + "\r");
        return false;
    }
    if (!ReplyComplete)
        return false;
    ReplyComplete = false;
    if (ReplyFailed) {
        listFailed(word, path, failed);
        return false;
    }
    return true;
}

// STORE opens the file and the CANCEL that follows closes it. The listing is read after the close
// is answered, or at once when STORE is refused.
void DeviceSession::stepNewFile()
{
    if (!namedCommand("STORE", JoinDevicePath(RenameDirectory, RenameNewName), dsListing))
        return;
    // The new file is closed at once: it stays empty.
    send(QByteArray(1, CANCEL));
    ReplyMode = true;
    clearReplyLine();
    SessionTicks = 0;
    m_quietTicks = 0;
    DeviceState = dsNewFileClose;
}

void DeviceSession::stepNewFileClose()
{
    if (!ReplyComplete)
        return;
    ReplyComplete = false;
    stepDone(dsListing);
}

// A refused MD goes back to idle; a new folder makes the tree be read again.
void DeviceSession::stepNewFolder()
{
    if (namedCommand("MD", JoinDevicePath(RenameDirectory, RenameNewName), dsIdle))
        stepDone(dsTree);
}

// The first free name under TargetFolder wins. Example: "/T/Data" taken gives "/T/Data (Copy 1)",
// then "(Copy 2)". The loop ends because TreePaths is finite.
QByteArray DeviceSession::folderTarget(const QByteArray& item) const
{
    const QByteArray base = DeviceBaseName(item);
    for (int i = 0;; ++i) {
        const QByteArray name = i == 0 ? base : base + " (Copy " + QByteArray::number(i) + ")";
        const QByteArray candidate = JoinDevicePath(TargetFolder, name);
        bool taken = false;
        for (const QByteArray& p : TreePaths)
            if (SameDeviceName(p, candidate)) {
                taken = true;
                break;
            }
        if (!taken)
            return candidate;
    }
}

// The reply is copied first and the step ended before the message shows, so the session is already
// at `next` when the user sees it.
void DeviceSession::listFailed(const QByteArray& command, const QByteArray& item, int next)
{
    const QByteArray reply = FailedReply;
    stepDone(next);
    busyCursor(false);
    MakeSound(MB_ICONHAND);
    m_host.showMessage(QStringLiteral("ERROR: %1 failed on: %2\n\n%3")
                           .arg(QString::fromLatin1(command), ShownDeviceName(item), ShownDeviceName(reply)));
}

// The table gives, per state, the list, its index, the state after it, whether the list survives
// the step and the command word. The default case is dsCopyFolders. dsDeleteFetchedFiles deletes
// from the cut list, which stepFetchList has replaced with the files fetched whole.
void DeviceSession::stepList()
{
    struct Step {
        QList<QByteArray>* list;
        int* index;
        int end;
        bool keep;
        const char* command;
    };
    Step s {};
    switch (DeviceState) {
    case dsDeleteFiles:
        s = { &FXFileDeleteList, &FileOpIndex, dsListing, false, "DEL" };
        break;
    case dsRemoveFolders:
        s = { &FXDirDeleteList, &DirOpIndex, dsTree, false, "RD" };
        break;
    case dsMoveFiles:
        s = { &FXFileCutList, &FileOpIndex, dsListing, false, "REN" };
        break;
    case dsMoveFolders:
        s = { &FXDirCutList, &DirOpIndex, dsTree, false, "REN" };
        break;
    case dsCopyFiles:
        s = { &FXFileCopyList, &FileOpIndex, dsListing, true, "COPY" };
        break;
    case dsDeleteFetchedFiles:
        s = { &FXFileCutList, &FileOpIndex, dsListing, false, "DEL" };
        break;
    default:
        s = { &FXDirCopyList, &DirOpIndex, dsTree, true, "COPY" };
        break;
    }
    const int count = int(s.list->size());
    if (SessionTicks == 1) {
        // Past the last item, the progress shows full and the step ends. Copy lists are kept for
        // another paste; the others are cleared.
        if (*s.index >= count) {
            m_host.showProgress(count, count);
            busyCursor(false);
            if (!s.keep)
                s.list->clear();
            stepDone(s.end);
            return;
        }
        commandStart();
        // CopyFailed is set only by a copy failure reply, so it is cleared before each command of
        // the states that can get one.
        if (DeviceState == dsDeleteFiles || DeviceState == dsCopyFiles || DeviceState == dsCopyFolders)
            CopyFailed = false;
        const QByteArray item = s.list->at(*s.index);
        QByteArray target;
        // Moved files keep their base name in the target; moved and copied folders get a free
        // name; copied files name only the target folder; deletes have no target.
        switch (DeviceState) {
        case dsMoveFiles:
            target = JoinDevicePath(TargetFolder, DeviceBaseName(item));
            break;
        case dsMoveFolders:
        case dsCopyFolders:
            target = folderTarget(item);
            break;
        case dsCopyFiles:
            target = TargetFolder.isEmpty() ? QByteArray("/") : TargetFolder;
            break;
        default:
            break;
        }
        QByteArray command = QByteArray(s.command) + " " + quoted(item);
        if (!target.isEmpty())
            command += " " + quoted(target);
        send(command + "\r");
        busyCursor(true);
        return;
    }
    if (!ReplyComplete)
        return;
    ReplyComplete = false;
    const QByteArray item = s.list->value(*s.index);
    // A failed copy ends the whole step at idle; the remaining items are not tried.
    if (DeviceState == dsCopyFiles && CopyFailed) {
        stepDone(dsIdle);
        busyCursor(false);
        MakeSound(MB_ICONHAND);
        m_host.showMessage("ERROR: Copy failed on File:\n\n" + ShownDeviceName(item));
        return;
    }
    // Any other refusal ends the step at its end state, so the tree or listing shows what was done
    // before it.
    if (ReplyFailed) {
        listFailed(s.command, item, s.end);
        return;
    }
    // Success moves to the next item; SessionTicks back at 0 makes the next tick send it.
    ReplyMode = false;
    SessionTicks = 0;
    ++*s.index;
    m_host.showProgress(*s.index, count);
}

// The update offer is made once per link, and only when the logger is older than
// FullFirmwareVersion and the newest firmware reaches it.
void DeviceSession::idle()
{
    m_host.hideTransferPanel();
    if (!FirmwareUpdateOffered)
        return;
    FirmwareUpdateOffered = false;
    if (UpdateButtonShown && NewestFirmwareVersion >= FullFirmwareVersion
        && DeviceFirmwareVersion < FullFirmwareVersion)
        m_host.offerFirmwareUpdate();
}

// ---- Transfers with the computer -----------------------------------------------------------------

void DeviceSession::transferStart(
    int number, int count, const QByteArray& command, const QByteArray& fetchPath)
{
    // m_fetchExpected holds the fetched path and its listed size; the ready size follows from the
    // ready line. A send passes no path, so its check is left to the host.
    commandStart();
    TransferPhase = tpWaitEcho;
    DeviceTransferDone = false;
    DeviceTransferUnconfirmed = false;
    m_fetchExpected = { fetchPath, listedSize(fetchPath), std::nullopt };
    m_fetchShortfall.clear();
    m_handOverTicks = 0;
    m_handOverLate = false;
    m_host.transferItemStarted(number, count);
    send(command);
}

// Returns true once the item has ended, by the host's report, by the logger's refusal before it
// got ready, or by the hand-over time-out. For a fetch, the file is kept only when FetchShortfall
// finds nothing missing.
bool DeviceSession::transferItemDone(bool& whole)
{
    if (DeviceTransferDone) {
        DeviceTransferDone = false;
        if (m_fetchExpected.devicePath.isEmpty()) {
            whole = m_host.transferWasWhole();
            return true;
        }
        // One check for whichever receiver took the file: what is not whole is not kept.
        m_fetchShortfall = FetchShortfall(m_fetchExpected, m_host.fetchedFile());
        whole = m_host.keepFetchedFile(m_fetchShortfall.isEmpty());
        return true;
    }
    // The logger refused the command instead of getting ready: nothing was transferred.
    if (ReplyComplete && ReplyFailed && TransferPhase < tpLoggerReady) {
        ReplyComplete = false;
        whole = false;
        return true;
    }
    if (handOverTimedOut()) {
        whole = false;
        return true;
    }
    return false;
}

// Counts ticks only while no transfer has started; after NoAnswerLimit such ticks, the item fails
// and CancelTransfer is sent.
bool DeviceSession::handOverTimedOut()
{
    // Once a transfer has the link, its own time-outs end it.
    if (m_host.transferRunning() || ++m_handOverTicks < NoAnswerLimit)
        return false;
    // A logger whose ready line was lost may still have started its side: the cancel takes it back
    // to its command line before the next command.
    m_handOverLate = true;
    ReplyMode = false;
    send(CancelTransfer);
    return true;
}

// The item's shown name followed by the reason text, which starts with ": " or " (" or is empty.
QString DeviceSession::failedItem(const QString& name) const
{
    return name + failedReason();
}

// The first cause found wins: no answer, then the logger's own error line, then an unconfirmed
// end, then a short file.
QString DeviceSession::failedReason() const
{
    if (m_handOverLate)
        return QStringLiteral(" (no answer)");
    // The logger's own reason, as it gave it.
    if (ReplyFailed && !FailedReply.isEmpty())
        return QStringLiteral(": ") + ShownDeviceName(FailedReply);
    if (DeviceTransferUnconfirmed)
        return QStringLiteral(" (not confirmed by the logger)");
    if (!m_fetchShortfall.isEmpty())
        return QStringLiteral(": ") + m_fetchShortfall;
    return {};
}

// The host judges the computer's folder against the file's listed size, 0 when unknown; the
// logger's refusal or silence takes precedence.
QString DeviceSession::computerProblem(const QByteArray& devicePath, bool workingCopy)
{
    // The logger's refusal or silence is the reason then, not the computer.
    if (m_handOverLate || (ReplyFailed && !FailedReply.isEmpty()))
        return {};
    return m_host.computerFolderProblem(listedSize(devicePath).value_or(0), workingCopy);
}

// The shown listing is searched before the cache, because a rename patches it without updating the
// cache. Names match by exact bytes, and a size the listing could not read gives no value.
std::optional<uint64_t> DeviceSession::listedSize(const QByteArray& path) const
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray name = DeviceBaseName(path);
    const QByteArray folder = DeviceParent(path);
    // The listing shown first: a rename there changes a name without listing the folder again.
    const QList<DirFile>* files = nullptr;
    if (ListedDirPath == folder)
        files = &DirFiles;
    else if (const auto found = m_listedFolders.constFind(folder); found != m_listedFolders.cend())
        files = &*found;
    if (!files)
        return std::nullopt;
    for (const DirFile& f : *files)
        if (f.name == name)
            return f.sizeKnown ? std::optional<uint64_t>(f.size) : std::nullopt;
    return std::nullopt;
}

// Ends a transfer step: reply mode off, state set, and the busy cursor and transfer panel cleared.
void DeviceSession::transferStepEnd(int next)
{
    ReplyMode = false;
    SessionTicks = 0;
    DeviceState = next;
    busyCursor(false);
    m_host.hideTransferPanel();
    m_host.transferItemEnded();
}

// ULY fetches the file, and the batch end follows each item. Only a whole file reaches the host as
// fetched; a partial one produces one message naming the computer's folder, the logger's reply, a
// late hand-over or the shortfall.
void DeviceSession::stepTransferFile()
{
    if (SessionTicks == 1) {
        transferStart(1, 1, "ULY " + quoted(DeviceFilePath) + "\r", DeviceFilePath);
        return;
    }
    bool whole = false;
    if (!transferItemDone(whole))
        return;
    // Taken before the step ends, so that the message quotes the logger's refusal.
    const QByteArray reply = ReplyFailed ? FailedReply : QByteArray();
    transferStepEnd(dsIdle);
    send(BatchEnd);
    if (whole) {
        m_host.fetchedFileArrived();
        return;
    }
    // A partial working copy is never shown (and so never sent back over the logger's file).
    MakeSound(MB_ICONHAND);
    if (const QString problem = computerProblem(DeviceFilePath, true); !problem.isEmpty()) {
        m_host.showMessage(
            QStringLiteral("ERROR: The computer's folder could not be written: %1.\n\nThe file %2 "
                           "stays on the Ferrox as it was.")
                .arg(problem, ShownDeviceName(DeviceFilePath)));
        return;
    }
    QString text = QStringLiteral("ERROR: The file could not be read whole from the Ferrox:\n\n%1")
                       .arg(ShownDeviceName(DeviceFilePath));
    if (!reply.isEmpty())
        text += "\n\n" + ShownDeviceName(reply);
    else if (m_handOverLate)
        text += QStringLiteral("\n\nThe Ferrox did not get ready for the transfer.");
    else if (!m_fetchShortfall.isEmpty())
        text += "\n\n" + m_fetchShortfall;
    m_host.showMessage(text);
}

// Each item is fetched with ULY, and BatchEnd goes out on each first tick, before an item and
// after the last one. After the last item, a cut runs DEL over only the files fetched whole; a
// copy reads the listing again.
void DeviceSession::stepFetchList()
{
    const bool cut = DeviceState == dsFetchCutFiles;
    const QList<QByteArray>& list = cut ? FXFileCutList : FXFileCopyList;
    const int count = int(list.size());
    if (SessionTicks == 1) {
        send(BatchEnd);
        if (FileOpIndex < count) {
            transferStart(
                FileOpIndex + 1, count, "ULY " + quoted(list[FileOpIndex]) + "\r", list[FileOpIndex]);
            busyCursor(true);
            return;
        }
        m_host.computerFolderChanged();
        const QStringList failures = TransferFailures;
        if (cut) {
            // Only what arrived whole is deleted on the logger; the rest stays where it was.
            transferStepEnd(dsDeleteFetchedFiles);
            busyCursor(true);
            FXFileCutList = FetchedWhole;
            FileOpIndex = 0;
        } else {
            transferStepEnd(dsListing);
        }
        // Each side's failures under that side's reason.
        const QStringList computerFailures = std::exchange(m_computerFailures, {});
        const QString problem = std::exchange(m_computerProblem, QString());
        QStringList parts;
        if (!failures.isEmpty())
            parts << QStringLiteral("ERROR: These files could not be read whole from the Ferrox%1:\n\n%2")
                         .arg(cut ? QStringLiteral(" and stay on it") : QString(), failures.join('\n'));
        if (!computerFailures.isEmpty())
            parts << QStringLiteral("%1The computer's folder could not be written: %2.\n\nThese files were "
                                    "not copied and stay on the Ferrox as they were:\n\n%3")
                         .arg(failures.isEmpty() ? QStringLiteral("ERROR: ") : QString(), problem,
                             computerFailures.join('\n'));
        if (!parts.isEmpty()) {
            MakeSound(MB_ICONHAND);
            m_host.showMessage(parts.join(QStringLiteral("\n\n")));
        }
        return;
    }
    bool whole = false;
    if (!transferItemDone(whole))
        return;
    if (whole && cut)
        FetchedWhole << list[FileOpIndex];
    // A failed item is put under the computer's folder problem when there is one, otherwise under
    // the transfer's reason, so the message groups the failures by side.
    if (!whole) {
        if (const QString problem = computerProblem(list[FileOpIndex], false); !problem.isEmpty()) {
            m_computerProblem = problem;
            m_computerFailures << ShownDeviceName(list[FileOpIndex]);
        } else {
            TransferFailures << failedItem(ShownDeviceName(list[FileOpIndex]));
        }
    }
    ReplyMode = false;
    SessionTicks = 0;
    m_host.transferItemEnded();
    ++FileOpIndex;
    m_host.showProgress(FileOpIndex, count);
}

// After a file's end the logger's answer is awaited. The next file then starts in the same tick:
// SessionTicks set to 1 skips the wait a reset to 0 would cost.
void DeviceSession::stepSendList()
{
    const int count = int(SendItems.size());
    switch (m_storeStage) {
    case StoreStage::EndAnswer:
        if (!endAnswerIn())
            return;
        // The next file (or the end) begins in this tick.
        m_storeStage = StoreStage::Sending;
        SessionTicks = 1;
        break;
    // The target listing has come back: each file is judged, and the shown folder is listed next
    // unless the listing just read can stand in.
    case StoreStage::Listed:
        finishStores(true);
        afterStores(true, true);
        return;
    default:
        break;
    }
    if (SessionTicks == 1) {
        if (FileOpIndex >= count) {
            m_host.showProgress(count, count);
            storesSent(TargetFolder);
            return;
        }
        const QString path = SendItems[FileOpIndex];
        const QString name = QFileInfo(path).fileName();
        StoreItem item { path, JoinDevicePath(TargetFolder, DeviceBytes(name)) };
        // A name the logger cannot take would end the command early or add one of its own.
        if (!computerfiles::loggerNameRefusal(name).isEmpty()) {
            item.ended = true;
            m_stores << item;
            ++FileOpIndex;
            SessionTicks = 0;
            return;
        }
        m_stores << item;
        // No fetch path is passed, so transferItemDone takes the host's own judgement of whether
        // the file went whole.
        transferStart(FileOpIndex + 1, count, "DLY " + quoted(item.devicePath) + "\r");
        busyCursor(true);
        return;
    }
    if (!storeItemDone())
        return;
    m_host.transferItemEnded();
    ++FileOpIndex;
    m_host.showProgress(FileOpIndex, count);
}

// Sends the working copy back over the logger's file as the single store item. Once the end answer
// is in, or at once when there is none, the parent folder is listed to check the result.
void DeviceSession::stepSendBack()
{
    switch (m_storeStage) {
    case StoreStage::EndAnswer:
        if (endAnswerIn())
            storesSent(DeviceParent(DeviceFilePath));
        return;
    case StoreStage::Listed:
        finishStores(true);
        afterStores(true, false);
        return;
    default:
        break;
    }
    if (SessionTicks == 1) {
        m_stores = { StoreItem { LocalFilePath, DeviceFilePath } };
        transferStart(1, 1, "DLY " + quoted(DeviceFilePath) + "\r");
        return;
    }
    if (!storeItemDone())
        return;
    m_host.transferItemEnded();
    if (m_storeStage != StoreStage::EndAnswer)
        storesSent(DeviceParent(DeviceFilePath));
}

// For a store step in which the logger got ready, the lines after the file's end are collected
// afresh as its answer; commandStart clears the earlier reply state.
void DeviceSession::transferEnded(bool begun)
{
    DeviceTransferDone = true;
    if (!begun || !storesFiles(DeviceState) || TransferPhase != tpLoggerReady)
        return;
    // The logger's lines from here on answer the file's end: collected afresh, an error line fails it.
    commandStart();
    TransferPhase = tpEndAnswer;
}

// The store state in progress, including while its target listing runs; 0 when no store is under
// way.
int DeviceSession::storeStep() const
{
    if (storesFiles(DeviceState))
        return DeviceState;
    return DeviceState == dsListing && m_storeStage == StoreStage::Listing ? m_storeState : 0;
}

// begun means the logger got ready. The sent size is recorded only when the sender finished and
// the end answer is awaited; that size is what finishStores compares with the listing.
bool DeviceSession::storeItemDone()
{
    bool whole = false;
    if (m_stores.isEmpty() || !transferItemDone(whole))
        return false;
    StoreItem& item = m_stores.last();
    item.ended = true;
    item.begun = TransferPhase >= tpLoggerReady;
    item.whole = whole;
    // Only a sender that took over knows a size for this item.
    item.size = TransferPhase == tpEndAnswer ? m_host.sentFileSize() : std::nullopt;
    // A logger's error line after the file's end is its answer to the end, taken as it comes.
    if (!whole && TransferPhase != tpEndAnswer)
        item.failure = failedReason();
    else if (!whole && DeviceTransferUnconfirmed)
        item.failure = QStringLiteral(" (not confirmed by the logger)");
    SessionTicks = 0;
    if (TransferPhase == tpEndAnswer) {
        m_storeStage = StoreStage::EndAnswer;
        m_answerTicks = 0;
    } else {
        ReplyMode = false;
    }
    return true;
}

// The first error line after a file's end becomes its end answer. The wait lasts while a line is
// under way or until EndAnswerTicks of quiet since the last byte, and never more than
// NoAnswerLimit ticks.
bool DeviceSession::endAnswerIn()
{
    if (m_stores.isEmpty())
        return true;
    StoreItem& item = m_stores.last();
    if (ReplyComplete) {
        if (ReplyFailed && item.endAnswer.isEmpty())
            item.endAnswer = FailedReply;
        ReplyComplete = false;
        ReplyFailed = false;
    }
    // A line the logger has begun is waited for, then a short quiet: it has said what it had to.
    ++m_answerTicks;
    const bool waiting = ReplyLength > 0 || ++m_quietTicks < EndAnswerTicks;
    if (waiting && m_answerTicks < NoAnswerLimit)
        return false;
    ReplyMode = false;
    return true;
}

// A send-back the logger never got ready for leaves its file unchanged, so nothing is listed.
// Otherwise the target folder is listed in the Listing stage, and stepDone returns that listing to
// the store step.
void DeviceSession::storesSent(const QByteArray& folder)
{
    busyCursor(false);
    m_host.hideTransferPanel();
    send(BatchEnd);
    const bool begun
        = std::any_of(m_stores.cbegin(), m_stores.cend(), [](const StoreItem& i) { return i.begun; });
    if (DeviceState == dsSendBackFile && !begun) {
        // Refused or never ready: the logger's file is as it was, and nothing is to be checked.
        finishStores(false);
        afterStores(false, false);
        return;
    }
    // What the logger holds now, whatever its answers said.
    TargetFolder = folder;
    m_listingTarget = true;
    m_storeStage = StoreStage::Listing;
    ReplyMode = false;
    SessionTicks = 0;
    DeviceState = dsListing;
}

namespace {

// An empty folder path stands for the root.
QByteArray folderPath(const QByteArray& folder)
{
    return folder.isEmpty() ? QByteArray("/") : folder;
}

} // namespace

// An entry counts only when TargetFiles is the listing of the item's own folder; names match
// ignoring case.
const DirFile* DeviceSession::heldEntry(const QByteArray& devicePath) const
{
    if (!SameDeviceName(folderPath(TargetFilesPath), DeviceParent(devicePath)))
        return nullptr;
    const QByteArray name = DeviceBaseName(devicePath);
    for (const DirFile& f : TargetFiles)
        if (SameDeviceName(f.name, name))
            return &f;
    return nullptr;
}

// The transfer's reason, then the logger's end answer. A file sent whole that the listing does not
// show gets its own note.
QString DeviceSession::storeReason(const StoreItem& item, bool listed) const
{
    QString reason = item.failure;
    if (!item.endAnswer.isEmpty())
        reason += QStringLiteral(": ") + ShownDeviceName(item.endAnswer);
    if (reason.isEmpty() && item.whole && listed && !heldEntry(item.devicePath))
        reason = QStringLiteral(" (not in the Ferrox's listing after the store)");
    return reason;
}

// Describes what the logger may now hold for a begun item; empty for one that never began. An
// unlisted check speaks of a possible cut copy; a listed one gives the listed size next to the
// sent one.
QString DeviceSession::storeHolding(const StoreItem& item, bool listed) const
{
    if (!item.begun)
        return {};
    const QString name = ShownDeviceName(item.devicePath);
    if (!listed)
        return m_storeState == dsSendBackFile
            ? QStringLiteral("The Ferrox's copy of %1 may now be cut or gone.").arg(name)
            : QStringLiteral("The Ferrox may now hold a cut copy of %1.").arg(name);
    const DirFile* entry = heldEntry(item.devicePath);
    if (!entry)
        return m_storeState == dsSendBackFile
            ? QStringLiteral("The Ferrox no longer lists %1: its copy is gone.").arg(name)
            : QString();
    const QString size
        = entry->sizeKnown ? QString::number(entry->size) : QStringLiteral("an unknown number of");
    return item.size ? QStringLiteral("The Ferrox now lists %1 with %2 bytes; the file sent has %3.")
                           .arg(name, size, QString::number(*item.size))
                     : QStringLiteral("The Ferrox now lists %1 with %2 bytes.").arg(name, size);
}

// The items are taken out first, so the store list is empty whatever the report shows. A file
// counts as held only when it went whole, got no end answer, has a known sent size and is listed
// with exactly that size; only then is a cut file removed from the computer.
void DeviceSession::finishStores(bool listed)
{
    const QList<StoreItem> items = std::exchange(m_stores, {});
    const int step = m_storeState;
    m_storeStage = StoreStage::Sending;
    QStringList failures;
    bool stored = false;
    for (const StoreItem& item : items) {
        // The logger holds a file once it took it whole, answered no error to its end and lists it at
        // the size it was sent: only then does a cut file leave the computer.
        const DirFile* entry = listed ? heldEntry(item.devicePath) : nullptr;
        const bool held = item.whole && item.endAnswer.isEmpty() && item.size && entry && entry->sizeKnown
            && entry->size == *item.size;
        if (held) {
            stored = true;
            if (step == dsSendCutFiles)
                m_host.removeMovedFile(item.path, *item.size);
            continue;
        }
        QString line = item.path + storeReason(item, listed);
        if (const QString holding = storeHolding(item, listed); !holding.isEmpty())
            line += QStringLiteral("\n    ") + holding;
        failures << line;
    }
    // A send-back reports to the host whether the file is held, and otherwise names the logger's
    // words, what its listing shows and where the edit is kept.
    if (step == dsSendBackFile) {
        m_host.sendBackEnded(stored);
        if (stored || items.isEmpty())
            return;
        // A partial working copy is never the edit's only place: the editor and the copy keep it.
        const StoreItem& item = items.first();
        QString text = QStringLiteral("ERROR: The file could not be stored on the Ferrox:\n\n%1")
                           .arg(ShownDeviceName(item.devicePath));
        // The logger's own words where it gave some; what its listing shows follows.
        if (m_handOverLate)
            text += QStringLiteral("\n\nThe Ferrox did not get ready for the transfer.");
        else if (item.failure.startsWith(QStringLiteral(": ")))
            text += "\n\n" + item.failure.mid(2);
        else if (!item.failure.isEmpty())
            text += "\n\n" + item.failure.trimmed();
        if (!item.endAnswer.isEmpty())
            text += "\n\n" + ShownDeviceName(item.endAnswer);
        if (const QString holding = storeHolding(item, listed); !holding.isEmpty())
            text += "\n\n" + holding;
        text += "\n\n" + EditKeptText(item.path);
        MakeSound(MB_ICONHAND);
        m_host.showMessage(text);
        return;
    }
    m_host.computerFolderChanged();
    if (failures.isEmpty())
        return;
    MakeSound(MB_ICONHAND);
    m_host.showMessage(
        QStringLiteral("ERROR: These files could not be stored on the Ferrox%1:\n\n%2")
            .arg(step == dsSendCutFiles ? QStringLiteral(" and stay on the computer") : QString(),
                failures.join('\n')));
}

// When the listing just read is the shown folder's with the "*.*" filter, it is shown directly and
// no second listing is read. Example: storing into the selected folder with filter "*.*" ends at
// idle with the new files shown.
void DeviceSession::afterStores(bool listed, bool listNext)
{
    m_storeState = 0;
    m_storeStage = StoreStage::Sending;
    busyCursor(false);
    // The listing just read is the shown folder's as the listing step would read it: it is shown.
    if (listed && SameDeviceName(folderPath(TargetFilesPath), GetCurrentDirectoryW())
        && FilterMask == "*.*") {
        ListedDirRow = SelectedDirRow;
        ListedDirPath = GetCurrentDirectoryW();
        DirFiles = TargetFiles;
        m_host.listingChanged();
        listNext = false;
    }
    stepDone(listNext ? dsListing : dsIdle);
}

// Describes, for a store that is cut off, what the logger may now hold. An item still under way
// counts as begun once the logger was ready. A send-back gives one sentence for its file; a cut
// send also names files that went whole but stay on the computer because no listing confirmed
// them.
QString DeviceSession::storeCutOffNote() const
{
    const int step = storeStep();
    if (step == 0)
        return {};
    QStringList maybeCut;
    QStringList stayToo;
    for (const StoreItem& item : m_stores) {
        // The item under way has begun once the logger was ready for it.
        const bool begun = item.ended ? item.begun : TransferPhase >= tpLoggerReady;
        const bool whole = item.ended && item.whole;
        if (!begun)
            continue;
        if (step == dsSendBackFile)
            return QStringLiteral("The Ferrox's copy of %1 may now be cut or gone.")
                .arg(ShownDeviceName(item.devicePath));
        if (!whole)
            maybeCut << ShownDeviceName(item.devicePath);
        else if (step == dsSendCutFiles)
            stayToo << item.path;
    }
    QStringList parts;
    if (!maybeCut.isEmpty())
        parts << QStringLiteral("The Ferrox may now hold a cut copy of %1.")
                     .arg(maybeCut.join(QStringLiteral(", ")));
    if (!stayToo.isEmpty())
        parts << QStringLiteral(
            "These files went to the Ferrox whole, but its listing could not confirm them, "
            "so they stay on the computer as well:\n\n%1")
                     .arg(stayToo.join('\n'));
    return parts.join(QStringLiteral("\n\n"));
}
