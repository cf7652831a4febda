#pragma once
// The "Corvanite Preferences" dialog: the folders for session logs, default downloads and default
// uploads. Every close but Cancel stores them in the settings record; a box equal to its default
// folder (or empty) stores the empty text, which stands for the default.
#include <QDialog>
#include <QWidget>
#include <functional>

class QFrame;
class QLineEdit;
class QPushButton;
class QToolButton;

// Why `folder` cannot serve as a folder the program writes into, or the empty text when it can: it
// must be a full path to an existing folder in which a file can be made.
QString FolderRefusal(const QString& folder);

// A folder box: the path typed or chosen with the "..." button's folder chooser.
class TDirectoryEdit : public QWidget {
    Q_OBJECT
public:
    explicit TDirectoryEdit(QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    QLineEdit* Edit = nullptr;
    QToolButton* BrowseButton = nullptr;

private:
    void browse();
};

class TPreferencesF : public QDialog {
    Q_OBJECT
public:
    // Object name "PreferencesF", by which the main window's File menu finds and shows it.
    explicit TPreferencesF(QWidget* parent = nullptr);
    ~TPreferencesF() override;

    void FormShow();
    void OKButtonClick();
    void CancelButtonClick();
    // Stores the three folders unless Cancel was clicked; false when a new folder was refused (the
    // dialog then stays open and nothing is stored).
    bool FormClose();

    // Every close ends here (buttons, Enter, the title bar): stores and hides, and ends exec() with
    // Accepted when the folders were stored, Rejected after Cancel or Esc.
    void done(int result) override;

    // How a refused folder is told (a warning box by default; tests install their own).
    using MessageHook = std::function<void(const QString& title, const QString& text)>;
    void setMessageHook(MessageHook hook) { m_message = std::move(hook); }

    bool Cancelled = false;

    QFrame* Panel1 = nullptr;
    TDirectoryEdit* LogDirectoryEdit = nullptr;
    TDirectoryEdit* DownloadDirectoryEdit = nullptr;
    TDirectoryEdit* UploadDirectoryEdit = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* OKButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MessageHook m_message;
};

// The dialog, created at start with the other long-lived windows.
extern TPreferencesF* PreferencesF;
