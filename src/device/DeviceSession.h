#pragma once
// The device tab's command session with the logger, without a window: a state machine advanced one
// step per 100 ms tick, fed the received bytes, sending one command at a time through its host and
// keeping the folder tree, the listing and the pending-operation lists that the explorers show.
//
// Contract: everything runs on the UI thread. The host (the main window, or a test) calls tick() on
// every timer tick while the device tab is shown, and hands every byte the logger sent outside a
// transfer to collectReplyChar() or, at CR, judgeReplyLine(). The session calls the host back to send bytes,
// switch the port's rate and show what it found; the host never changes the fields below while a
// tick runs. A user action starts a step only through canStartStep()/startStep(): while a transfer
// or a session step runs, the action is refused instead of replacing the running step.
#include "device/DeviceReplies.h"
#include "device/FetchCheck.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// State codes of the session (any other value makes a tick do nothing).
constexpr int dsStart = 0; // reset and send ENQ
constexpr int dsIdentity = 1; // wait for the identity line
constexpr int dsMaxBaud = 2; // switch both ends to the port's maximum rate (serial links)
constexpr int dsReadClock = 3;
constexpr int dsSetClock = 4;
constexpr int dsTree = 10; // read the folder tree
constexpr int dsListing = 20; // list the selected folder
constexpr int dsIdle = 21;
constexpr int dsRenameFile = 30;
constexpr int dsRenameFolder = 31;
constexpr int dsNewFile = 35;
constexpr int dsNewFileClose = 36; // wait for the new file to be closed
constexpr int dsNewFolder = 38;
constexpr int dsFetchFile = 40; // one device file for the viewer or editor
constexpr int dsSendBackFile = 50; // an edited file goes back to the logger
constexpr int dsDeleteFiles = 60;
constexpr int dsRemoveFolders = 65;
constexpr int dsMoveFiles = 70;
constexpr int dsMoveFolders = 75;
constexpr int dsCopyFiles = 80;
constexpr int dsCopyFolders = 85;
constexpr int dsFetchCutFiles = 470; // cut device files go into a computer folder
constexpr int dsDeleteFetchedFiles = 471;
constexpr int dsFetchCopiedFiles = 480; // copied device files go into a computer folder
constexpr int dsSendCutFiles = 700; // cut computer files go into a device folder
constexpr int dsSendCopiedFiles = 800; // copied computer files go into a device folder
constexpr int dsDead = 9999;

// What a message about an edit the logger did not take adds: the editor keeps it.
inline constexpr char EditKeptNote[] = "The changes stay in the editor: save again to store them.";
// The same, naming the working copy that holds the edit until it is stored (it stays when the program
// ends).
QString EditKeptText(const QString& workingCopy);

// Cancels a transfer the logger runs: CAN CAN CAN, then CR for its command line.
inline constexpr char CancelTransfer[] = "\x18\x18\x18\r";

// Transfer hand-over phases: waiting for the command's echo, echo seen, logger ready; and once a file
// sent to the logger has gone, the logger's answer to its end (an "ERR#" line: it kept no file).
constexpr int tpWaitEcho = 0;
constexpr int tpEchoSeen = 1;
constexpr int tpLoggerReady = 2;
constexpr int tpEndAnswer = 3;

// What a fetched logger file opens in once it is in; fpNone while no fetch waits for it.
enum FetchPurpose { fpNone, fpView, fpViewAsHex, fpEdit };

// What the session asks of the window and the link it runs on.
class DeviceSessionHost {
public:
    virtual ~DeviceSessionHost() = default;
    // Sends bytes on the current link, logged as sent.
    virtual void sendBytes(const QByteArray& bytes) = 0;
    virtual bool ipLink() const = 0;
    // The open serial port's rate now, and the highest rate to switch the logger to on it.
    virtual uint32_t portBaudRate() const = 0;
    virtual uint32_t portMaxBaudRate() const = 0;
    virtual bool switchToMaxBaudWanted() const = 0;
    // Runs the open port at `baud` from now on, once what was sent has left it; 0 goes back to the
    // connection entry's own rate. The entry itself is never changed.
    virtual void setPortRate(uint32_t baud) = 0;

    enum class LinkStyle { Busy, Plain, Failed };
    virtual void showLinkText(const QString& text, LinkStyle style) = 0;
    virtual void showMessage(const QString& text) = 0;
    // The newest firmware file for the logger's variant (empty when none; see FindFXPLatest).
    virtual QString newestFirmware(int& version, char wantedLetter, char& foundLetter) = 0;

    // Notices for the explorer; the defaults do nothing.
    virtual void sessionRestarted() { } // state 0: name edit, blank rows, panel and update button gone
    virtual void showUpdateButton(bool) { }
    virtual void offerFirmwareUpdate() { } // the once-per-session automatic question
    virtual void treeChanged() { }
    virtual void listingChanged() { }
    virtual void showProgress(int /*done*/, int /*count*/) { } // the list steps' bar and "(%i of %i)"
    virtual void hideTransferPanel() { }
    virtual void setBusyCursor(bool) { }
    virtual void stopTimer() { }

    // Transfers with the computer. An item begins: the panel shows "(number of count)", an empty
    // status and no progress, and no transfer owns the received bytes.
    virtual void transferItemStarted(int /*number*/, int /*count*/) { }
    // An item's transfer ended (or never began): received bytes go back to the session.
    virtual void transferItemEnded() { }
    // Whether the send that set DeviceTransferDone stored the whole file on the logger.
    virtual bool transferWasWhole() { return false; }
    // The size that send announced to the logger for its file (what the logger's listing must show
    // once it holds the file); nothing when no file was opened.
    virtual std::optional<uint64_t> sentFileSize() { return std::nullopt; }
    // Deletes a computer file cut to the logger, now that the logger holds it, unless it is no longer
    // the file that was sent (its size is not `size` any more); true when it is gone.
    virtual bool removeMovedFile(const QString& /*path*/, uint64_t /*size*/) { return false; }
    // What the receiver of the fetch that set DeviceTransferDone took from the logger.
    virtual FetchedFile fetchedFile() { return {}; }
    // Keeps the fetched file when it is whole (a fetch into the computer folder puts it in place now)
    // or leaves nothing of it on the computer; true when it is kept.
    virtual bool keepFetchedFile(bool /*whole*/) { return false; }
    // Whether a transfer has taken over the link (the hand-over is over).
    virtual bool transferRunning() const { return false; }
    // The fetched working copy for the viewer or editor arrived whole.
    virtual void fetchedFileArrived() { }
    // The editor's store of LocalFilePath ended: stored whole and confirmed, or not stored at all.
    virtual void sendBackEnded(bool /*stored*/) { }
    // The listing that startTargetListing asked for is in TargetFiles (the session is idle again).
    virtual void targetFolderListed() { }
    // Files of the computer folder came or went.
    virtual void computerFolderChanged() { }
    // Why the computer's folder that the fetch just ended wrote into (the working copy's for a view or
    // an edit, else the pasted-into folder) cannot take a file of `size` bytes (it takes no new file,
    // or has too little room), in the system's words; empty when it can.
    virtual QString computerFolderProblem(uint64_t /*size*/, bool /*workingCopy*/) { return {}; }
};

class DeviceSession {
public:
    explicit DeviceSession(DeviceSessionHost& host);

    // One tick of the session's timer (the caller stops ticking when the device tab is left).
    void tick();
    // The receive side: a byte to collect (anything but CR) and the CR that ends a line (for the tree and
    // the listing, only the run of CRs and LFs their logger ends its lines with ends one).
    void collectReplyChar(int byte);
    void judgeReplyLine();
    // Both in the receive path's order, for callers without a terminal in between.
    void receiveByte(int byte);
    // The host's word, at once, that the transfer the running step handed the link to has ended (it
    // sets DeviceTransferDone); `begun` when a file went to the logger, in part or whole. What the
    // logger says next answers the end of that file, so the host hands the bytes back from now on.
    void transferEnded(bool begun);
    // The step that stores files on the logger (dsSendBackFile, dsSendCutFiles, dsSendCopiedFiles)
    // while it sends them or reads the listing that shows what the logger holds of them; 0 otherwise.
    int storeStep() const;
    // For a message when that step is cut off (the link went, the tab was left): what the logger may
    // now hold of the files it had begun to take, and which cut files stay on the computer as well;
    // empty when it had begun none.
    QString storeCutOffNote() const;

    // The line end of the last tree or listing reply, once it was known.
    QByteArray replyLineEnd() const { return m_replyLines.lineEnd(); }

    // May a user action start a step now? Only in the idle state and with no transfer running.
    bool canStartStep(bool transferActive) const;
    // True while a step works one of the pending lists (a delete, move, copy or transfer): a new
    // Cut, Copy or Delete would replace the items under it.
    bool worksPendingList() const;
    // True while a listing of the selected folder has started but not yet sent its command: it lists
    // the folder selected when it sends, so the folder listed before is no longer the one on screen.
    bool selectedListingAhead() const;
    // Starts a step: list index and ticks 0, reply collection off; the step sends on its next tick.
    // A list step on a folder list first drops items that lie inside another item of the list.
    void startStep(int state);
    // Starts the listing step on `folder` (every name, whatever the filter) for a paste to look at
    // before it sends: the result goes to TargetFiles, not to the listing shown.
    void startTargetListing(const QByteArray& folder);
    // Why a list step (60..85) into `target` may not run; empty when it may.
    QString refuseListStep(int state, const QByteArray& target) const;
    // The device folder selected in the tree ("/" for the root or a row without a path).
    QByteArray GetCurrentDirectoryW() const;
    // Empties the nine pending-operation lists.
    void ClearLists();
    // The listed file names and entries, derived from the one list of files.
    QByteArray dirFileName(int row) const;
    int dirFileCount() const { return int(DirFiles.size()); }
    // The listed files of rows first..last, or the tree's folders of rows first..last (never the
    // root), that no command may name (ListedNameRefusal, also for the folders they lie in): each as
    // its shown name and why; empty when every one can be worked on.
    QStringList unworkableFiles(int first, int last) const;
    QStringList unworkableFolders(int first, int last) const;

    // Link, identity and baud.
    int DeviceState = dsStart;
    int SessionTicks = 0;
    int LinkRetries = 0;
    char ReplyLine[1000] = {};
    int ReplyLength = 0;
    bool ReplyComplete = false;
    bool ReplyMode = false;
    bool ReplyFailed = false; // the completed reply was an error reply
    QByteArray FailedReply;
    int BaudBeforeSwitch = 0;
    int SavedBaudRate = 0; // the normal rate while the link runs at the maximum rate; 0: not switched
    uint32_t MaxBaudRate = 0;
    QString LinkedDeviceText;
    int DeviceFirmwareVersion = 0;
    char DeviceFirmwareLetter = ' ';
    char DeviceFirmwareDate[9] = {};
    int NewestFirmwareVersion = 0;
    char NewestFirmwareLetter = ' ';
    QString NewestFirmwarePath;
    bool FirmwareUpdateOffered = false;
    bool UpdateButtonShown = false;

    // Tree and listing. SelectedDirRow is the tree row the user selected; ListedDirPath the folder
    // whose files DirFiles holds, which the file commands use.
    QList<QByteArray> TreeRows;
    QList<QByteArray> TreePaths;
    int SelectedDirRow = 0;
    int ListedDirRow = 0;
    QByteArray ListedDirPath = "/";
    QList<DirFile> DirFiles;
    QByteArray FilterMask = "*.*";

    // Pending operations: device paths, and computer paths.
    QList<QByteArray> FXFileCutList, FXFileCopyList, FXFileDeleteList;
    QList<QByteArray> FXDirCutList, FXDirCopyList, FXDirDeleteList;
    QStringList PCFileCutList, PCFileCopyList, PCFileDeleteList;
    int FileOpIndex = 0;
    int DirOpIndex = 0;
    bool CopyFailed = false;
    // The folder a paste goes into, fixed when the step starts.
    QByteArray TargetFolder = "/";
    // The computer files a send step (dsSendCutFiles, dsSendCopiedFiles) works, taken from its list
    // when it starts, less SendLeftOut: the files the user chose to leave out of this one paste (the
    // list itself keeps them for the next). startStep empties SendLeftOut.
    QStringList SendItems;
    QStringList SendLeftOut;
    // The last folder listed by startTargetListing, and its files.
    QByteArray TargetFilesPath;
    QList<DirFile> TargetFiles;

    // The name edit: mode 0 file, 1 folder, 4 new file, 5 new folder; the name before, the folder,
    // the row; and what the commit captured (the new name and the row it belongs to).
    int RenameMode = 0;
    QByteArray RenameOldName;
    QByteArray RenameDirectory;
    int RenameRow = -1;
    QByteArray RenameNewName;
    int RenameCommitRow = -1;

    // Transfers with the computer (their steps build on these).
    int TransferPhase = tpWaitEcho;
    bool DeviceTransferDone = false;
    // Set with DeviceTransferDone: the file went out, but the logger never acknowledged its end.
    bool DeviceTransferUnconfirmed = false;
    FetchPurpose FetchAction = fpNone;
    // The logger file for the viewer or editor (or the one an edit goes back to) and its working copy.
    QByteArray DeviceFilePath;
    QByteArray DeviceFileName;
    QString LocalFilePath;
    // The cut device files that arrived whole on the computer: only these are deleted on the logger.
    QList<QByteArray> FetchedWhole;
    // Items of the running transfer step that did not arrive whole (named in one message at its end).
    QStringList TransferFailures;

    // Ticks without a received byte before a waiting step gives up with the "no answer" path; the
    // same ticks without a step forward end a transfer's hand-over as a failed item.
    static constexpr int NoAnswerTicks = 300;
    int NoAnswerLimit = NoAnswerTicks; // tests shorten it
    // After a file sent to the logger has gone: ticks of quiet that end the logger's answer to its end
    // (a logger that keeps no file says so as it closes it).
    static constexpr int EndAnswerTicks = 3;
    // Ticks between ENQ repeats, and how many ENQs before the logger counts as absent.
    static constexpr int LinkRetryTicks = 10;
    static constexpr int LinkTries = 10;
    // The clock is set when it is this far off, in milliseconds.
    static constexpr qint64 ClockToleranceMs = 5000;

    // The tick at which the port takes the new rate after "BAUD=" at `oldRate`: late enough for the
    // command, its echo and the reply to have crossed the line at the old rate.
    static int rateSwitchTick(uint32_t oldRate);

private:
    void commandStart();
    // Starts the reply line afresh.
    void clearReplyLine();
    // The tree's and the listing's replies are split into lines at the line end their logger uses
    // (ReplyLineSplitter); the other replies end at CR.
    bool repliesSplitByLineEnd() const;
    void takeListedByte(char byte);
    // Judges the collected line.
    void judgeCollectedLine();
    void send(const QByteArray& bytes);
    void stepDone(int next);
    void busyCursor(bool on);
    // Sends `word "path"` on tick 1; true once the reply has come and is no failure (a failure is
    // reported and the session goes to `failed`).
    bool namedCommand(const char* word, const QByteArray& path, int failed);
    void noAnswer();
    void failLink();
    void stepStart();
    void stepIdentity();
    void stepMaxBaud();
    void stepReadClock();
    void stepSetClock();
    void stepTree();
    void stepListing();
    void stepRename();
    void stepNewFile();
    void stepNewFileClose();
    void stepNewFolder();
    void stepList();
    // `fetchPath`: the logger file a fetch asks for (empty for a send).
    void transferStart(int number, int count, const QByteArray& command, const QByteArray& fetchPath = {});
    bool transferItemDone(bool& whole);
    // One file a store step sends to the logger (for an edit, its working copy), and what became of it.
    struct StoreItem {
        QString path;
        QByteArray devicePath;
        bool ended = false; // its transfer is over, or never began
        bool begun = false; // the logger got ready for it: it may hold some of it
        bool whole = false; // the sender ended with the logger's acknowledgement of the whole file
        std::optional<uint64_t> size {}; // what was announced to the logger
        QString failure {}; // why it failed before its end, as a message line goes on after the path
        QByteArray endAnswer {}; // the logger's error line after the file's end
    };
    // What a store step does between and after its transfers: waits for the logger's answer to a
    // file's end, then reads the listing that shows what the logger holds.
    enum class StoreStage { Sending, EndAnswer, Listing, Listed };
    void stepSendBack();
    // Takes the end of the running store item's transfer; true once it has ended.
    bool storeItemDone();
    // True once the logger's answer to the last file's end is in (the step waits meanwhile).
    bool endAnswerIn();
    // Every file has gone (or failed): ETX CR, then the listing of `folder` that shows what the logger
    // holds, or the end of the step at once when no file began.
    void storesSent(const QByteArray& folder);
    // Deletes the cut files the logger now holds, ends the editor's store and reports the rest;
    // `listed` when the listing was read.
    void finishStores(bool listed);
    // The store step's next state: the listing just read (when `listed`) becomes the one shown when it
    // is the shown folder's; else the shown folder is listed (`listNext`, after a paste) or the session
    // is idle.
    void afterStores(bool listed, bool listNext);
    // A failed store item's message line (after its path or name), and what the logger holds of it.
    QString storeReason(const StoreItem& item, bool listed) const;
    QString storeHolding(const StoreItem& item, bool listed) const;
    // The listing's entry of a device file, when TargetFiles (just read) lists it.
    const DirFile* heldEntry(const QByteArray& devicePath) const;
    // True once the logger took too long to get ready for the item's transfer (cancelled on the line).
    bool handOverTimedOut();
    QString failedItem(const QString& name) const;
    // Why the item failed, as failedItem puts it after the name.
    QString failedReason() const;
    // The size the latest listing of its folder showed for a device file, when it showed one.
    std::optional<uint64_t> listedSize(const QByteArray& path) const;
    void transferStepEnd(int next);
    void stepTransferFile();
    void stepFetchList();
    void stepSendList();
    void idle();
    void treeLine(const QByteArray& line);
    void listingLine(const QByteArray& line);
    void renameLine(const QByteArray& line);
    bool waitsForText() const;
    QByteArray replyText() const { return QByteArray(ReplyLine, ReplyLength); }
    QByteArray folderTarget(const QByteArray& item) const;
    void listFailed(const QByteArray& command, const QByteArray& item, int next);

    DeviceSessionHost& m_host;
    TreeParser m_tree;
    QList<DirFile> m_listing; // collected while a listing arrives
    QByteArray m_listingPath; // the folder it lists
    ReplyLineSplitter m_replyLines; // the tree's or the listing's reply
    QByteArray m_completedLine; // the last line that completed a reply
    QByteArray m_renamedPath; // a folder's new path while its rename runs
    QByteArray m_followPath; // the selected folder's path after that rename
    int m_quietTicks = 0;
    // Ticks of the current item's hand-over since it last stepped forward, and whether it ran out.
    int m_handOverTicks = 0;
    bool m_handOverLate = false;
    bool m_busyCursor = false;
    bool m_listingTarget = false; // the listing step runs for startTargetListing
    // The files of every folder listed in this session, by the folder's path as it was listed.
    QHash<QByteArray, QList<DirFile>> m_listedFolders;
    // The running store step's files; the step they belong to, and where it stands between transfers.
    QList<StoreItem> m_stores;
    int m_storeState = 0;
    StoreStage m_storeStage = StoreStage::Sending;
    int m_answerTicks = 0;
    // The file the running fetch asked for, and why it did not arrive whole (empty when it did).
    FetchExpected m_fetchExpected;
    QString m_fetchShortfall;
    // The fetch list's items that the computer's folder did not take, and the last reason it gave.
    QStringList m_computerFailures;
    QString m_computerProblem;
    // Why a fetch that was not whole failed on the computer's side; empty when the logger's side failed.
    QString computerProblem(const QByteArray& devicePath, bool workingCopy);
};
