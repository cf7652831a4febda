#pragma once
// The viewer and editor window for one file: text, read-only text or hex dump, with find, replace,
// print and save; a logger file's working copy is handed back to the device session when saved.
#include <QMainWindow>
#include <QString>
#include <functional>

#include "device/EditFileText.h"

class QAction;
class QPlainTextEdit;
class QPrinter;
class QToolBar;
class TFindDialog;
class TFindReplaceDialog;

class TEditFileF : public QMainWindow {
    Q_OBJECT
public:
    // Makes the window, not yet shown. `owner` may be null (a window of its own, as the callers make it).
    TEditFileF(
        QWidget* owner, QString FilePath, QString DeviceFileName, bool OnDevice, bool ViewOnly, bool HexView);
    ~TEditFileF() override;

    // The path shown, and how it is shown; a caller sets LogFile and the send-back fields before show().
    QString FilePath;
    QString DeviceFileName;
    bool OnDevice = false;
    bool ViewOnly = false;
    bool LogFile = false;
    bool HexView = false;
    QString SendBackPath;
    QString SendBackName;
    QString SendBackLocalPath;

    // What the window hands to the device session when a logger file's working copy has been saved.
    struct SendBackRequest {
        QString DevicePath; // folder and name on the logger, '/'-separated
        QString DeviceName;
        QString LocalPath; // the saved working copy
    };
    // The device session's side of the send-back: it stores the file on the logger (its state 50,
    // "DLY") and returns true, or returns false with the reason it cannot now (the edits then stay
    // marked as unsaved). Installed by the device session; without one, nothing is sent.
    using SendBackHook = std::function<bool(const SendBackRequest& request, QString& refusal)>;
    static void setSendBackHook(SendBackHook hook);
    // The device session's word on a store it started for the window whose working copy is
    // `localPath`: stored (the logger took it whole) or not (refused, failed, given up). Until then
    // the window keeps its working copy: a close waits for the end, and only a stored edit lets it go;
    // an edit not stored is marked as unsaved again.
    static void sendBackEnded(const QString& localPath, bool stored);
    // A store of this window's edit has started and not yet ended.
    bool storeRunning() const { return m_storeRunning; }

    // Everything the window asks of the user; tests install their own. An empty member keeps the default.
    struct FileDialogRequest {
        bool save = false; // a save dialog (else open an existing file)
        QString title;
        QString filter; // Qt filter text, first filter selected
        QString folder;
        QString name; // preset file name, or empty
    };
    struct Dialogs {
        std::function<void(QWidget* parent, const QString& text)> showMessage;
        // A Yes/No question with the stop icon; true for Yes.
        std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;
        std::function<QString(QWidget* parent, const FileDialogRequest& request)>
            chooseFile; // empty: cancelled
        // The print dialog on `printer`; true when the user confirms.
        std::function<bool(QWidget* parent, QPrinter& printer)> confirmPrint;
        // Asked before each replacement while "Prompt on replace" is on.
        enum ReplaceAnswer { ReplaceYes, ReplaceNo, ReplaceAll, ReplaceCancel };
        std::function<ReplaceAnswer(QWidget* parent, const QString& what)> askReplace;
    };
    static void setDialogs(Dialogs dialogs);
    static const Dialogs& dialogs();

    // Opens a file in a new window that frees itself when closed (a session log when logFile is set,
    // a hex dump when hexView is set).
    static TEditFileF* openViewer(const QString& path, bool logFile, bool viewOnly, bool hexView = false);
    // Closes every open viewer and editor window, each asking about unsaved edits as when the user
    // closes it (or, without `askAboutEdits`, dropping them); false when one stays open. A window whose
    // edit is being stored stays until the store has ended.
    static bool closeAll(bool askAboutEdits = true);
    // Some window's edit is being stored on the logger now.
    static bool storeRunningAnywhere();

    // ---- Handlers, as the tool bar and the editor call them -----------------------------------------
    void FormShow();
    void LoadFile();
    // The close handling; false when the window has to stay open (unsaved edits could not be saved).
    bool FormClose();
    void Button_LoadClick();
    void Button_SaveClick();
    void Button_PrintClick();
    void Button_FindClick();
    void Button_FindReplaceClick();
    void Button_UndoClick();
    void Button_RedoClick();
    void Button_CutClick();
    void Button_CopyClick();
    void Button_PasteClick();
    void TextEditorSelectionChange(bool selected);
    void TextEditorStatusChange();

    // The editor's text as the file's bytes, as saving writes them (in the encoding the file was
    // loaded in: UTF-8 for a computer file that was valid UTF-8, else one byte per character).
    QByteArray fileBytes() const;
    // Prints the text as shown, with the name as title and "Page :" footers.
    void printTo(QPrinter& printer) const;
    // The name printed and used as the print job's name.
    QString printTitle() const { return m_printTitle; }

    // ---- Components ---------------------------------------------------------------------------------
    QToolBar* DockPanel = nullptr;
    QAction* Button_Load = nullptr;
    QAction* Button_Save = nullptr;
    QAction* Button_Print = nullptr;
    QAction* Button_Find = nullptr;
    QAction* Button_FindReplace = nullptr;
    QAction* Button_Undo = nullptr;
    QAction* Button_Redo = nullptr;
    QAction* Button_Cut = nullptr;
    QAction* Button_Copy = nullptr;
    QAction* Button_Paste = nullptr;
    QPlainTextEdit* TextEditor = nullptr;
    TFindDialog* FindDialog = nullptr;
    TFindReplaceDialog* FindReplaceDialog = nullptr;

    // Largest files shown; larger ones get the "Unable to load" message instead of exhausting memory.
    static constexpr qint64 MaxTextBytes = 64LL * 1024 * 1024;
    static constexpr qint64 MaxHexBytes = 16LL * 1024 * 1024;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createComponents();
    QString shownName() const;
    void setCaption(const QString& caption);
    TextFileLines fileLines() const;
    // Writes the editor's text to `path`; a failure (or a character the encoding cannot hold) is shown
    // and gives false.
    bool saveLines(const QString& path);
    // Saves the working copy and hands it to the device session; false when either failed.
    bool sendBack();
    // Asks the save question about unsaved edits and saves on Yes; false when the edits could not be saved.
    bool askAndSave();
    bool asksToSave() const;
    QString fileDialogFilter() const;
    // Keeps m_breaks in step with the lines as the text changes.
    void followLineBreaks(int position, int charsRemoved, int charsAdded);

    QString m_printTitle;
    std::vector<LineBreak> m_breaks; // the break after each line but the last
    LineBreak m_usualBreak = LineBreak::LF; // the break of lines the user adds
    TextEncoding m_encoding = TextEncoding::Latin1; // the loaded file's; a new computer file's is UTF-8
    void storeEnded(bool stored);
    bool m_storeRunning = false;
    bool m_closeAfterStore = false; // closed while its store ran: closes once the store is confirmed
    bool m_shown = false;
    bool m_counted = false;
};
