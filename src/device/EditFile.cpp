// The viewer and editor window: showing, loading, saving, the send-back of a logger file, the tool bar.
#include "device/EditFile.h"
#include "device/DeviceSession.h"
#include "device/EditFileFind.h"
#include "platform/WholeFile.h"
#include "widgets/MemoEdit.h"

#include "setup/ActionIcons.h"
#include "setup/Setup.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QStyle>
#include <QTextBlock>
#include <QToolBar>
#include <algorithm>
#include <optional>
#include <set>

namespace {

// Shown by the open and save dialogs through fileDialogFilter when LogFile is set; any other
// window offers AllFilesFilter.
const char* const LogFilter = "Log Text Files (Corvanite*.txt);;All Files (*)";
const char* const AllFilesFilter = "All Files (*)";
// Shown by LoadFile when a text file cannot be read, or was read only in part, since a text cut
// short would later be saved back cut short.
const char* const UnableToLoad = "Unable to load the file. May be too large for editor or memory.";
const char* const UnableToLoadHex = "Unable to load the file as hex. May be too large for editor or memory.";
// Shown only after a hex dump of a partial read is already in the editor: an incomplete text read
// returns earlier with UnableToLoad.
const char* const ErrorLoadingHex = "Error loading the file as hex. May be too large for editor or memory.";

// Each further window is offset by the count of windows already open; with a saved rectangle at
// (100, 50) and two windows open, the third opens at (140, 110).
constexpr int CascadeRight = 20;
constexpr int CascadeDown = 30;
// The editable background; ViewOnlyBackground replaces it in FormShow for read-only and hex
// windows, both through setEditorBackground.
const QColor EditorBackground(255, 255, 206);
const QColor ViewOnlyBackground(249, 249, 249);
constexpr int EditorFontPixels = 15;
// Tab stops are this many widths of a space in the editor's font; with a 9-pixel space a tab spans
// 72 pixels.
constexpr int TabWidthInBlanks = 8;

// Set by setSendBackHook; sendBack reports "No device session is running." while it is empty.
TEditFileF::SendBackHook g_sendBackHook;
// Filled on first use by dialogs(); setDialogs puts the default in place of every function it is
// not given.
TEditFileF::Dialogs g_dialogs;
// Every constructed window until its destructor runs; closeAll, storeRunningAnywhere and
// sendBackEnded walk it.
std::set<TEditFileF*> g_openWindows;
// Cleared while the program ends without anyone to answer: unsaved edits are then dropped unasked.
bool g_askAboutEdits = true;

// The whole of a regular file of at most `cap` bytes, opened for reading only (a read-only file can be
// viewed too); none for anything else: a FIFO or a device would never end, and a huge file would
// exhaust memory rather than fail. `complete` tells whether the read ran to the end.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 cap, bool& complete)
{
    // The size is read before the open and used both for the cap check and as the read length, so
    // the read never takes more than the cap.
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.size() > cap || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(info.size());
    // A read error still returns what was read, with complete false; callers decide whether a
    // partial file may be shown.
    complete = file.error() == QFileDevice::NoError;
    return bytes;
}

// Everything after the last '/'; with no slash, lastIndexOf gives -1 and the whole string comes
// back, so "a/b.txt" gives "b.txt" and "b.txt" stays "b.txt".
QString fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Turns the wait cursor on for one load and off again on every way out.
class WaitCursor {
public:
    WaitCursor()
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Lets the cursor change reach the screen before the blocking read, without handling
        // clicks or keys meanwhile.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~WaitCursor() { release(); }
    // Safe to call more than once thanks to m_on; LoadFile calls it before a message box so the
    // box does not show the wait cursor, and the destructor then restores nothing twice.
    void release()
    {
        if (m_on)
            QApplication::restoreOverrideCursor();
        m_on = false;
    }

private:
    bool m_on = true;
};

TEditFileF::Dialogs defaultDialogs()
{
    TEditFileF::Dialogs d;
    d.showMessage
        = [](QWidget* parent, const QString& text) { QMessageBox::information(parent, "Corvanite", text); };
    // Only the Yes button answers true; No, or closing the box, answers false.
    d.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        return box.exec() == QMessageBox::Yes;
    };
    // Returns an empty string when the dialog is cancelled or selects nothing; a save dialog
    // accepts a new name and adds "txt" to a name without a suffix.
    d.chooseFile = [](QWidget* parent, const TEditFileF::FileDialogRequest& r) {
        QFileDialog dialog(parent, r.title, r.folder, r.filter);
        dialog.setDefaultSuffix("txt");
        dialog.setSizeGripEnabled(true);
        dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // Preselects the suggested name inside the suggested folder.
        if (!r.name.isEmpty())
            dialog.selectFile(QDir(r.folder).filePath(r.name));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    d.confirmPrint = [](QWidget* parent, QPrinter& printer) {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    d.askReplace = [](QWidget* parent, const QString& what) {
        const auto answer = QMessageBox::question(parent, "Replace",
            QStringLiteral("Replace this occurrence of \"%1\"?").arg(what),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::Cancel);
        switch (answer) {
        case QMessageBox::Yes:
            return TEditFileF::Dialogs::ReplaceYes;
        case QMessageBox::No:
            return TEditFileF::Dialogs::ReplaceNo;
        case QMessageBox::YesToAll:
            return TEditFileF::Dialogs::ReplaceAll;
        // Cancel, or closing the box without a button, cancels the replace.
        default:
            return TEditFileF::Dialogs::ReplaceCancel;
        }
    };
    return d;
}

// A palette set once the window is shown loses to the application's style sheet: the editor's own
// sheet keeps its background whenever it is set.
void setEditorBackground(QPlainTextEdit* editor, const QColor& colour)
{
    // The selector needs the object name "TextEditor" that createComponents gives the editor;
    // without it the sheet would match nothing.
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit#TextEditor { background-color: %1; color: black; }")
                              .arg(colour.name()));
}

} // namespace

void TEditFileF::setSendBackHook(SendBackHook hook)
{
    g_sendBackHook = std::move(hook);
}

// Each function left empty falls back to its default, so a test may replace just one dialog.
void TEditFileF::setDialogs(Dialogs dialogs)
{
    const Dialogs defaults = defaultDialogs();
    g_dialogs.showMessage = dialogs.showMessage ? std::move(dialogs.showMessage) : defaults.showMessage;
    g_dialogs.askYesNo = dialogs.askYesNo ? std::move(dialogs.askYesNo) : defaults.askYesNo;
    g_dialogs.chooseFile = dialogs.chooseFile ? std::move(dialogs.chooseFile) : defaults.chooseFile;
    g_dialogs.confirmPrint = dialogs.confirmPrint ? std::move(dialogs.confirmPrint) : defaults.confirmPrint;
    g_dialogs.askReplace = dialogs.askReplace ? std::move(dialogs.askReplace) : defaults.askReplace;
}

// An empty showMessage means setDialogs never ran; setDialogs({}) then installs every default at
// once.
const TEditFileF::Dialogs& TEditFileF::dialogs()
{
    if (!g_dialogs.showMessage)
        setDialogs({});
    return g_dialogs;
}

TEditFileF* TEditFileF::openViewer(const QString& path, bool logFile, bool viewOnly, bool hexView)
{
    // A free window with no owner and no logger name; WA_DeleteOnClose makes it delete itself once
    // a close is accepted.
    auto* window = new TEditFileF(nullptr, path, QString(), false, viewOnly, hexView);
    window->LogFile = logFile;
    window->show();
    return window;
}

// Closes every window and returns false if any refused, for instance a store that is still running
// or a save that failed.
bool TEditFileF::closeAll(bool askAboutEdits)
{
    // The loop works on a copy because an accepted close deletes the window and its destructor
    // erases it from g_openWindows; the count check skips windows that went while others closed.
    const std::set<TEditFileF*> windows = g_openWindows;
    // While false, askAndSave lets each window close without asking, so unsaved edits are dropped;
    // it is set back to true afterwards.
    g_askAboutEdits = askAboutEdits;
    bool allClosed = true;
    for (TEditFileF* window : windows) {
        if (g_openWindows.count(window) && !window->close())
            allClosed = false;
    }
    g_askAboutEdits = true;
    return allClosed;
}

// True while any open window waits for the logger to take its edit.
bool TEditFileF::storeRunningAnywhere()
{
    return std::any_of(g_openWindows.begin(), g_openWindows.end(),
        [](const TEditFileF* window) { return window->m_storeRunning; });
}

TEditFileF::TEditFileF(
    QWidget* owner, QString FilePath, QString DeviceFileName, bool OnDevice, bool ViewOnly, bool HexView)
    : QMainWindow(owner,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint)
    , FilePath(std::move(FilePath))
    , DeviceFileName(std::move(DeviceFileName))
    , OnDevice(OnDevice)
    , ViewOnly(ViewOnly)
    , HexView(HexView)
{
    // An accepted close deletes the window, which is why the static sets are iterated over copies.
    setAttribute(Qt::WA_DeleteOnClose);
    createComponents();
    setMinimumSize(700, 200);
    resize(690, 637);
    g_openWindows.insert(this);
}

TEditFileF::~TEditFileF()
{
    // The editor and its document outlive this part of the window; nothing they report may reach it.
    TextEditor->document()->disconnect(this);
    TextEditor->disconnect(this);
    g_openWindows.erase(this);
    // Destroyed without being closed (its owner went first): it no longer counts as open.
    if (m_counted)
        --Setup.EditorWindowCount;
}

void TEditFileF::createComponents()
{
    TextEditor = new MemoEdit(this);
    TextEditor->setObjectName("TextEditor");
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(EditorFontPixels);
    TextEditor->setFont(font);
    TextEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The tab stop distance is measured in pixels of the font set just above.
    TextEditor->setTabStopDistance(TabWidthInBlanks * QFontMetrics(font).horizontalAdvance(QLatin1Char(' ')));
    setEditorBackground(TextEditor, EditorBackground);
    setCentralWidget(TextEditor);

    DockPanel = new QToolBar("Tools", this);
    DockPanel->setObjectName("DockPanel");
    DockPanel->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(Qt::TopToolBarArea, DockPanel);
    // Builds one icon tool button whose hint is also its tooltip and status tip, wired to a member
    // handler.
    auto add = [this](const char* hint, const char* icon, void (TEditFileF::*handler)()) {
        QAction* action
            = DockPanel->addAction(ActionIcon(QString::fromLatin1(icon)), QString::fromLatin1(hint));
        action->setToolTip(QString::fromLatin1(hint));
        action->setStatusTip(QString::fromLatin1(hint));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    Button_Load = add("Open File", "document-open", &TEditFileF::Button_LoadClick);
    Button_Save = add("Save File", "document-save", &TEditFileF::Button_SaveClick);
    Button_Print = add("Print", "document-print", &TEditFileF::Button_PrintClick);
    DockPanel->addSeparator();
    Button_Find = add("Find", "edit-find", &TEditFileF::Button_FindClick);
    Button_FindReplace = add("Find & Replace", "edit-find-replace", &TEditFileF::Button_FindReplaceClick);
    DockPanel->addSeparator();
    Button_Undo = add("Undo", "edit-undo", &TEditFileF::Button_UndoClick);
    Button_Redo = add("Redo", "edit-redo", &TEditFileF::Button_RedoClick);
    DockPanel->addSeparator();
    Button_Cut = add("Cut", "edit-cut", &TEditFileF::Button_CutClick);
    Button_Copy = add("Copy", "edit-copy", &TEditFileF::Button_CopyClick);
    Button_Paste = add("Paste", "edit-paste", &TEditFileF::Button_PasteClick);
    // These start disabled until the editor reports undo, redo or a selection; Paste is enabled
    // only after a cut or copy in this window.
    for (QAction* action : { Button_Undo, Button_Redo, Button_Cut, Button_Copy, Button_Paste })
        action->setEnabled(false);

    // Each edit reports its position and added length to followLineBreaks, which keeps m_breaks in
    // step with the lines.
    connect(TextEditor->document(), &QTextDocument::contentsChange, this, &TEditFileF::followLineBreaks);
    connect(TextEditor, &QPlainTextEdit::copyAvailable, this, &TEditFileF::TextEditorSelectionChange);
    connect(TextEditor, &QPlainTextEdit::undoAvailable, this, &TEditFileF::TextEditorStatusChange);
    connect(TextEditor, &QPlainTextEdit::redoAvailable, this, &TEditFileF::TextEditorStatusChange);

    // Both dialogs are created once and only shown when their buttons are pressed.
    FindDialog = new TFindDialog(this, TextEditor);
    FindReplaceDialog = new TFindReplaceDialog(this, TextEditor);
}

void TEditFileF::showEvent(QShowEvent* event)
{
    // Restoring a minimised window shows it again; that must neither reload nor count it twice.
    if (!event->spontaneous() && !m_shown) {
        m_shown = true;
        FormShow();
    }
    QMainWindow::showEvent(event);
}

void TEditFileF::FormShow()
{
    // With no saved rectangle (width below 1) the first window records its own geometry; later
    // windows take the saved size and cascade from its corner.
    WindowRectStruct& rect = Setup.EditorWindowRect;
    if (rect.Width < 1) {
        rect = { pos().x(), pos().y(), width(), height() };
    } else {
        resize(rect.Width, rect.Height);
        move(rect.Left + CascadeRight * Setup.EditorWindowCount,
            rect.Top + CascadeDown * Setup.EditorWindowCount);
    }
    // Counted after placement, so the first window sits at the saved corner itself; m_counted lets
    // FormClose or the destructor take it back off exactly once.
    ++Setup.EditorWindowCount;
    m_counted = true;

    // A logger file's window cannot load another file in its place.
    Button_Load->setVisible(!OnDevice);
    // A hex dump is never written back: it is not the file's text.
    Button_Save->setVisible(!ViewOnly && !HexView);
    LoadFile();
    // Loading fills the document; clearing the flag keeps that from counting as an edit.
    TextEditor->document()->setModified(false);
    if (ViewOnly || HexView) {
        TextEditor->setReadOnly(true);
        setEditorBackground(TextEditor, ViewOnlyBackground);
    }
}

QString TEditFileF::shownName() const
{
    return DeviceFileName.isEmpty() ? fileNamePart(FilePath) : fileNamePart(DeviceFileName);
}

void TEditFileF::setCaption(const QString& caption)
{
    setWindowTitle(caption);
    m_printTitle = shownName();
}

void TEditFileF::LoadFile()
{
    // The caption is set before the existence check, so a file not yet created still gets its
    // title.
    setCaption(QString::fromLatin1(ViewOnly ? "View File \"%1\":" : "Edit File \"%1\":").arg(shownName()));
    // What a file not there yet is written in.
    m_encoding = OnDevice ? TextEncoding::Latin1 : TextEncoding::Utf8;
    // A missing file opens empty and is written later in the encoding chosen just above.
    if (!QFileInfo::exists(FilePath))
        return;
    WaitCursor wait;
    bool complete = false;
    // Hex dumps and text have separate size caps (MaxHexBytes, MaxTextBytes).
    const std::optional<QByteArray> bytes
        = readRegularFile(FilePath, HexView ? MaxHexBytes : MaxTextBytes, complete);
    // A text cut short would be saved back cut short; a dump shows the lines read so far.
    if (!bytes || (!HexView && !complete)) {
        wait.release();
        dialogs().showMessage(this, HexView ? UnableToLoadHex : UnableToLoad);
        return;
    }
    if (HexView) {
        TextEditor->setPlainText(hexdump::dump(shownName(), *bytes));
    } else {
        // The encoding is judged from the bytes and whether the file comes from the logger; the
        // lines are shown joined with '\n' whatever breaks the file had.
        TextFileLines lines = TextFileLines::fromBytes(*bytes, ChooseTextEncoding(*bytes, OnDevice));
        m_encoding = lines.Encoding;
        TextEditor->setPlainText(lines.Lines.join(QLatin1Char('\n')));
        // The last break is dropped here; fileLines adds LineBreak::None back after the final
        // line.
        lines.Breaks.pop_back();
        m_breaks = std::move(lines.Breaks);
        m_usualBreak = lines.Usual;
    }
    TextEditor->document()->setModified(false);
    // Reached with an incomplete read only for a hex dump, which shows what was read and then
    // warns.
    if (!complete) {
        wait.release();
        dialogs().showMessage(this, ErrorLoadingHex);
    }
}

void TEditFileF::followLineBreaks(int position, int charsRemoved, int charsAdded)
{
    Q_UNUSED(charsRemoved);
    const QTextDocument* document = TextEditor->document();
    // A position past the last block maps to the last block's number.
    const auto lineAt = [document](int pos) {
        const QTextBlock block = document->findBlock(pos);
        return block.isValid() ? block.blockNumber() : document->blockCount() - 1;
    };
    const int first = lineAt(position);
    FollowLineBreaks(
        m_breaks, first, lineAt(position + charsAdded) - first, document->blockCount(), m_usualBreak);
}

TextFileLines TEditFileF::fileLines() const
{
    TextFileLines lines;
    lines.Encoding = m_encoding;
    lines.Usual = m_usualBreak;
    lines.Breaks = m_breaks;
    const QTextDocument* document = TextEditor->document();
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        lines.Lines.append(block.text());
    // Lines beyond the known breaks get the usual break; 3 stored breaks and 5 lines give 4
    // breaks, the fourth one usual. A document always has at least one block, so this never goes
    // below 0.
    lines.Breaks.resize(lines.Lines.size() - 1, m_usualBreak);
    lines.Breaks.push_back(LineBreak::None);
    return lines;
}

QByteArray TEditFileF::fileBytes() const
{
    return fileLines().toBytes();
}

bool TEditFileF::saveLines(const QString& path)
{
    const TextFileLines lines = fileLines();
    // A logger file is named by its place on the logger, not by its working copy in the temp folder.
    const bool workingCopy = OnDevice && path == FilePath;
    // The name used in messages: the native path, or the place on the logger (SendBackPath when
    // set, else DeviceFileName).
    const QString named = !workingCopy ? QDir::toNativeSeparators(path)
        : SendBackPath.isEmpty()       ? DeviceFileName
                                       : SendBackPath;
    // A character the file cannot hold is never dropped: nothing is written and the edit stays.
    if (const QString bad = lines.unencodable(); !bad.isEmpty()) {
        dialogs().showMessage(this,
            QStringLiteral("The file \"%1\" was not saved: the character \"%2\" (U+%3) cannot be written in "
                           "this file's %4 text.\n\nRemove or replace it, then save again.")
                .arg(named, bad,
                    QString::number(bad.toUcs4().value(0), 16).toUpper().rightJustified(4, QLatin1Char('0')),
                    m_encoding == TextEncoding::Utf8 ? QStringLiteral("UTF-8") : QStringLiteral("8-bit")));
        return false;
    }
    // Written whole beside the old file and put in its place only when complete: a full disk leaves
    // the old file as it was, and a working copy cut short is never sent. A file the user may not write
    // is not replaced; in a folder that takes no new file, the file is written in place.
    QString reason;
    // Checked before the save, because SaveFileWhole may create the file even when it fails.
    const bool existed = QFileInfo::exists(path);
    const SaveOutcome outcome = SaveFileWhole(path, lines.toBytes(), &reason);
    if (outcome == SaveOutcome::Saved)
        return true;
    // Cut means the file was being written in place and may now be partial; otherwise an old file
    // is untouched, or there never was one.
    const QString kept = outcome == SaveOutcome::Cut
        ? QStringLiteral("Its folder takes no new file, so it was being written in place: the file may now "
                         "be incomplete. The edit stays in the editor; save it again or elsewhere.")
        : existed ? QStringLiteral("The file is kept as it was; the edit stays in the editor.")
                  : QStringLiteral("The edit stays in the editor.");
    // A working copy that failed to write means nothing went to the logger, and the edit stays in
    // the editor.
    if (workingCopy) {
        dialogs().showMessage(this,
            QStringLiteral(
                "The file \"%1\" was not stored on the Ferrox: its working copy \"%2\" could not be "
                "written on this computer: %3.\n\nNothing was sent to the Ferrox. %4")
                .arg(named, QDir::toNativeSeparators(path), reason, QString::fromLatin1(EditKeptNote)));
    } else {
        dialogs().showMessage(this,
            QStringLiteral("The file \"%1\" could not be saved: %2.\n\n%3")
                .arg(QDir::toNativeSeparators(path), reason, kept));
    }
    return false;
}

bool TEditFileF::sendBack()
{
    // The working copy must be written whole before the hook is asked to send it.
    if (!saveLines(FilePath))
        return false;
    QString refusal;
    // The hook gets the logger path, its name and the local working copy, and may fill `refusal`
    // when it declines.
    const SendBackRequest request { SendBackPath, SendBackName, SendBackLocalPath };
    if (!g_sendBackHook || !g_sendBackHook(request, refusal)) {
        if (refusal.isEmpty())
            refusal = "No device session is running.";
        dialogs().showMessage(this,
            QStringLiteral("The file \"%1\" was saved on this computer but not stored on the Ferrox:\n\n%2")
                .arg(fileNamePart(SendBackName.isEmpty() ? DeviceFileName : SendBackName), refusal));
        return false;
    }
    // Clean while the store runs (new edits mark it again); a store that fails marks it again too.
    TextEditor->document()->setModified(false);
    // Stays set until sendBackEnded reports the end of this store; FormClose defers any close
    // until then.
    m_storeRunning = true;
    return true;
}

// Notifies every window waiting on this working copy; the copy of the set survives a window
// closing and deleting itself in storeEnded.
void TEditFileF::sendBackEnded(const QString& localPath, bool stored)
{
    const std::set<TEditFileF*> windows = g_openWindows;
    for (TEditFileF* window : windows) {
        if (g_openWindows.count(window) && window->m_storeRunning && window->SendBackLocalPath == localPath)
            window->storeEnded(stored);
    }
}

void TEditFileF::storeEnded(bool stored)
{
    m_storeRunning = false;
    // The deferred close is taken and cleared before any return, so a failed store never closes
    // the window later.
    const bool closeNow = m_closeAfterStore;
    m_closeAfterStore = false;
    if (!stored) {
        // The logger still holds the old text: the edit is not saved, and a close asks again.
        TextEditor->document()->setModified(true);
        return;
    }
    // Typed into while it waited: the window stays with the new edit.
    if (closeNow && !TextEditor->document()->isModified())
        close();
}

bool TEditFileF::asksToSave() const
{
    // Read-only and hex windows never offer to save.
    return TextEditor->document()->isModified() && !ViewOnly && !HexView;
}

bool TEditFileF::askAndSave()
{
    // True means the caller may go on; false only when a local save was wanted and failed, or a
    // logger store could not start.
    if (!asksToSave() || !g_askAboutEdits)
        return true;
    if (OnDevice) {
        const QString text = QStringLiteral("File \"%1\" has changed. Do you want to save it on Ferrox?")
                                 .arg(fileNamePart(DeviceFileName));
        // Declining drops the edit; accepting starts a store through sendBack, and FormClose then
        // defers the close while it runs.
        return !dialogs().askYesNo(this, "SAVE FILE?", text) || sendBack();
    }
    const QString text
        = QStringLiteral("File \"%1\" has changed. Do you want to save it?").arg(fileNamePart(FilePath));
    if (!dialogs().askYesNo(this, "SAVE FILE?", text))
        return true;
    if (!saveLines(FilePath))
        return false;
    TextEditor->document()->setModified(false);
    return true;
}

bool TEditFileF::FormClose()
{
    // Asking comes first, so a Yes that starts a store reaches the m_storeRunning check below and
    // waits for it.
    if (!askAndSave())
        return false;
    if (m_storeRunning) {
        // The window and its working copy stay until the logger has taken the edit.
        m_closeAfterStore = true;
        return false;
    }
    if (m_counted) {
        // The last window open stores its geometry as the place and size for the next window.
        if (Setup.EditorWindowCount == 1)
            Setup.EditorWindowRect = { pos().x(), pos().y(), width(), height() };
        --Setup.EditorWindowCount;
        m_counted = false;
    }
    return true;
}

void TEditFileF::closeEvent(QCloseEvent* event)
{
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

QString TEditFileF::fileDialogFilter() const
{
    return QString::fromLatin1(LogFile ? LogFilter : AllFilesFilter);
}

void TEditFileF::Button_LoadClick()
{
    // Logger files cannot be replaced by a local file here; Button_Load is also hidden for them.
    if (OnDevice)
        return;
    // Unsaved edits are offered for saving before another file replaces them.
    if (!askAndSave())
        return;
    FileDialogRequest request;
    request.title = LogFile ? "Open Log File" : "Open File";
    request.filter = fileDialogFilter();
    request.folder = QFileInfo(FilePath).absolutePath();
    const QString path = dialogs().chooseFile(this, request);
    if (path.isEmpty())
        return;
    // The path changes only after a choice; a cancelled dialog keeps the file and its edits.
    FilePath = path;
    TextEditor->clear();
    LoadFile();
}

void TEditFileF::Button_SaveClick()
{
    if (ViewOnly || HexView)
        return;
    // A window tied to a logger name sends the edit back when its file is on the logger; otherwise
    // Save does nothing.
    if (!DeviceFileName.isEmpty()) {
        if (OnDevice)
            sendBack();
        return;
    }
    FileDialogRequest request;
    request.save = true;
    request.title = LogFile ? "Save Log File" : "Save File";
    request.filter = fileDialogFilter();
    request.folder = QFileInfo(FilePath).absolutePath();
    request.name = fileNamePart(FilePath);
    const QString path = dialogs().chooseFile(this, request);
    // A cancelled dialog leaves the edits marked as unsaved.
    if (path.isEmpty() || !saveLines(path))
        return;
    FilePath = path;
    // After Save As the caption names the new file and drops the view or edit wording.
    setCaption(QStringLiteral("File \"%1\":").arg(fileNamePart(FilePath)));
    TextEditor->document()->setModified(false);
}

void TEditFileF::Button_PrintClick()
{
    // The document name set here is the shown name that setCaption recorded.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_printTitle);
    if (dialogs().confirmPrint(this, printer))
        printTo(printer);
}

void TEditFileF::Button_FindClick()
{
    // Showing an already open dialog again just brings it to the front with focus.
    FindDialog->show();
    FindDialog->raise();
    FindDialog->activateWindow();
}

void TEditFileF::Button_FindReplaceClick()
{
    FindReplaceDialog->show();
    FindReplaceDialog->raise();
    FindReplaceDialog->activateWindow();
}

void TEditFileF::Button_UndoClick()
{
    TextEditor->undo();
    // Undo and redo availability are refreshed at once rather than waiting for the editor's
    // signals.
    TextEditorStatusChange();
}

void TEditFileF::Button_RedoClick()
{
    TextEditor->redo();
    TextEditorStatusChange();
}

void TEditFileF::Button_CutClick()
{
    TextEditor->cut();
    // Cutting removes the selection, so nothing is left to cut until the editor reports a new
    // selection.
    Button_Cut->setEnabled(false);
    Button_Paste->setEnabled(true);
}

void TEditFileF::Button_CopyClick()
{
    TextEditor->copy();
    Button_Paste->setEnabled(true);
}

void TEditFileF::Button_PasteClick()
{
    TextEditor->paste();
}

void TEditFileF::TextEditorSelectionChange(bool selected)
{
    // Driven by the editor's copyAvailable signal: Cut and Copy follow whether text is selected.
    Button_Cut->setEnabled(selected);
    Button_Copy->setEnabled(selected);
}

void TEditFileF::TextEditorStatusChange()
{
    // Driven by undoAvailable and redoAvailable, and called directly after each undo or redo.
    Button_Undo->setEnabled(TextEditor->document()->isUndoAvailable());
    Button_Redo->setEnabled(TextEditor->document()->isRedoAvailable());
}
