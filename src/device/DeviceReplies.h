#pragma once
// The logger's reply lines read without a window: which line completes the command a session state
// sent, the folder-tree lines, the listing lines, and the checks on names that go into commands.
// Device names and paths are raw bytes (shown as Latin-1); nothing here drops a byte of a name.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

// What a completed reply line means in the state that waits for it.
enum class ReplyEffect {
    None, // matches nothing: dropped, the state keeps waiting
    Complete, // the reply the command waits for
    CompleteKeep, // linking states: complete, and the line stays collected
    CopyFailed, // a file copy that the logger reports as failed
    Failed, // an "ERR#" reply to a command that has no other failure reply
    TreeLine, // hand the line to the tree parser
    ListingLine, // hand the line to the listing parser
    RenameLine, // hand the line to the rename reply
    EchoSeen, // transfer hand-over: the command's echo
    LoggerReady, // transfer hand-over: the logger is ready
};

// Judges a completed reply line (without its CR) for the state and the transfer hand-over phase.
ReplyEffect JudgeReply(int state, int transferPhase, const QByteArray& line);

// True when the line begins with `prefix`, ignoring the case of ASCII letters.
bool StartsWithNoCase(const QByteArray& line, const char* prefix);

// One folder of the tree: its depth (1 under the root) and its name, as the logger sent it.
struct TreeFolder {
    int depth = 0;
    QByteArray name;
};

// Builds the folder rows and their paths from the lines of a "TREE \" reply. Row 0 is the root.
class TreeParser {
public:
    enum class Line { Ignored, Folder, End };
    // Starts a new tree: only the root row, and no path carried over from an earlier tree.
    void reset();
    Line addLine(const QByteArray& line);
    // What a line is, without adding it.
    static Line kind(const QByteArray& line);

    // "%i,%s" rows (depth, name) and full paths, at the same index; row 0 is "0,(root)" and "/".
    QList<QByteArray> rows;
    QList<QByteArray> paths;

private:
    QByteArray m_path;
    int m_lastDepth = 0;
};

// Splits the reply to one "TREE" or "DIR" command into lines at the line end its logger uses. A logger
// ends the lines of one reply with one run of CRs and LFs (CR LF, CR CR LF, LF CR, LF or CR); only that
// run ends a line, and a CR or LF anywhere else belongs to the line, so a name holding one is kept whole
// (and refused), never cut into a name the logger did not list. The run is learnt from the line after the
// reply's heading, whose text is known (the command's echo before it may end otherwise, as when a bridge
// changes only what the logger sends); a reply without a heading is kept until its last line shows, and is
// then split at the run that most of its lines end with.
class ReplyLineSplitter {
public:
    // How the reply ends while its line end is not yet known: at a line for which `isLast` holds (that line
    // ends at its first CR or LF), or, with `endsEmpty`, at an empty line.
    using LastLine = bool (*)(const QByteArray& line);
    void start(const char* heading, LastLine isLast, bool endsEmpty);
    // Takes one received byte; appends the lines it completes to `lines`, in order. Lines from before the
    // heading (the echo, noise) are dropped.
    void add(char byte, QList<QByteArray>& lines);
    // The reply's line end, once known (empty before).
    QByteArray lineEnd() const { return m_end; }

    // Bytes a reply may hold before the splitter gives up on it, and a line before it is cut (a cut line
    // ends in a NUL, so that no name can be taken from it).
    static constexpr qsizetype MaxReplyBytes = 16 * 1024 * 1024;
    static constexpr qsizetype MaxLineBytes = 64 * 1024;

private:
    bool learnFromHeading(QList<QByteArray>& lines);
    void splitKnown(QList<QByteArray>& lines);
    void finish(const QByteArray& end, qsizetype regionEnd, const QByteArray& last, QList<QByteArray>& lines);
    QByteArray commonRun() const;

    QByteArray m_heading;
    LastLine m_isLast = nullptr;
    bool m_endsEmpty = false;
    QByteArray m_buffer; // what is not yet handed out as lines
    QByteArray m_end;
    bool m_done = false;
    bool m_cut = false; // the line in the buffer was cut at MaxLineBytes
    QByteArray m_tail; // the last bytes of a cut line, where its end is looked for
    qsizetype m_runStart = -1; // where the run of CRs and LFs at the buffer's end begins
    qsizetype m_lineStart = 0; // where the line after the last complete run begins
    // The complete runs seen while the line end is not known, and how often each ended a line.
    QList<std::pair<QByteArray, int>> m_runs;
};

// A line as its content begins: without control bytes (other than TAB, CR and LF) in front of it, which are
// noise on the line before the logger's text.
QByteArray WithoutLeadingNoise(const QByteArray& line);

// Splits a tree row "%i,%s" into its depth and name (a row without a comma is all name, depth 0).
TreeFolder SplitTreeRow(const QByteArray& row);

// One file of a listing; `sizeKnown` is false when the size column held no number.
struct DirFile {
    QByteArray name;
    quint64 size = 0;
    bool sizeKnown = true;
};

// One line of a "DIR" reply.
struct ListingLine {
    enum Kind { Other, File, Folder, End } kind = Other;
    DirFile file;
};
// Fixed columns of an entry line: the date at 0, the size (or "<DIR>") at 24, the name from 39.
constexpr int ListingSizeColumn = 24;
constexpr int ListingNameColumn = 39;
ListingLine ParseListingLine(const QByteArray& line);
// Sorts the files by name ignoring case (names equal but for case by their bytes), sizes staying
// with their names.
void SortListing(QList<DirFile>& files);
// The "\"%s\",%llu" text of an entry, and its "Size = ..." caption.
QByteArray DirFileEntryText(const DirFile& file);
QString FileSizeCaption(const DirFile& file);

// The "DIR" command for a folder and a filter mask.
QByteArray ListingCommand(const QByteArray& folder, const QByteArray& mask);
// Joins a device folder and a name with one '/' ("/name" at the root, also for an empty folder).
QByteArray JoinDevicePath(const QByteArray& folder, const QByteArray& name);
// What follows the last '/' (the whole path when it has none), and what precedes it ("/" for a
// top folder).
QByteArray DeviceBaseName(const QByteArray& path);
QByteArray DeviceParent(const QByteArray& path);
// Case-insensitive comparison of device paths and names (the logger's file system ignores case).
bool SameDeviceName(const QByteArray& a, const QByteArray& b);
// True when `path` is `folder` itself or lies inside it.
bool InsideDeviceFolder(const QByteArray& path, const QByteArray& folder);

// The logger's names, paths and commands are 8-bit text in one code page, Latin-1: each byte is one
// character and each character up to U+00FF one byte. These two are the only ways between the
// logger's bytes and the program's text, in the listing, the commands, the YMODEM headers both ways
// and the files fetched. DeviceBytes expects text the code page holds (DeviceNameRefusal passes
// only such names); it would turn any other character into '?'.
inline QString DeviceText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}
inline QByteArray DeviceBytes(const QString& text)
{
    return text.toLatin1();
}

// The one rule for a name that is to become a logger file or folder name, typed by the user or a
// computer file's name: empty when the logger takes it, else why not. Refused are empty and blank
// names, "." and "..", names longer than MaxDeviceNameLength, control characters, characters the
// code page cannot hold, the characters " * / : < > ? \ | and a trailing blank or dot.
constexpr int MaxDeviceNameLength = 200;
QString DeviceNameRefusal(const QString& name);

// Why a name the logger listed (a file of the listing or a folder of the tree) cannot be worked on,
// or empty when it can. A command sends the name back in quotes and the computer side may make a file
// of it, so refused are: an empty or blank name; a control byte (TAB, CR and LF included) or DEL, which
// the logger edits or drops as it reads a command (the command would name another file) and which a
// grid shows as a blank or not at all; a character that shows as nothing or edits what is shown around
// it (IsHiddenNameChar: the C1 controls and the soft hyphen as bytes, the invisible and direction
// characters as UTF-8), which shows the name as another or reordered; a double quote, which ends the
// name in the command; '/', '\\' or ':', and "." or "..", which lead out of the folder; a name of dots
// only; * ? < > |, which the logger's commands take as masks; a trailing blank or dot, which the
// computer drops (another name, or a hidden file), and a no-break space at either end, which shows as a
// blank. The program shows such a name but runs no command on it.
QString ListedNameRefusal(const QByteArray& name);
// The same for each folder of a device path ("/" and an empty path pass); the text names the folder.
QString DevicePathRefusal(const QByteArray& path);

// A logger name as the program shows it: DeviceText, with control bytes (TAB included) and DEL as
// their visible pictures (U+2400 to U+241F, U+2421), the C1 controls and the soft hyphen as U+FFFD and
// the no-break space as its picture U+237D, so that a name holding them is not read as another name.
QString VisibleDeviceText(const QByteArray& bytes);
// A name for a message: at most `max` characters, a longer one keeping its beginning and its end
// around an ellipsis, so that a message naming it stays narrower than the screen.
constexpr int MaxShownNameLength = 80;
QString ElideMiddle(const QString& name, int max = MaxShownNameLength);
// A logger name or path for a message: visible and elided.
inline QString ShownDeviceName(const QByteArray& bytes)
{
    return ElideMiddle(VisibleDeviceText(bytes));
}

// Checks a name the user typed for a logger file or folder. On success fills `bytes` and returns an
// empty text; otherwise returns why the name is refused.
QString CheckDeviceName(const QString& typed, QByteArray& bytes);
