/*
 * Lets the user pick the log, download and upload folders kept in the global Setup record, each in
 * a line edit with a browse button. FormShow fills the boxes from the user's folders, or from
 * their defaults where those are empty. On every close but Cancel, done() calls FormClose, which
 * checks each changed folder with FolderRefusal. All three folders are stored only when none is
 * refused. A refusal shows a warning and keeps the dialog open with that box selected.
 */
#include "setup/Preferences.h"

#include "setup/Setup.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTemporaryFile>
#include <QToolButton>
#include <QVBoxLayout>

TPreferencesF* PreferencesF = nullptr;

namespace {

// This serves as both the window title and the warning-box title.
const char* const Title = "Corvanite Preferences";

// One folder of the dialog: its box, the user's folder in the settings record and its default.
struct FolderRow {
    const char* label;
    TDirectoryEdit* edit;
    QString* user;
    const QString* fallback;
};

} // namespace

// Returns empty text for a usable folder, and otherwise the first reason found. The checks run in
// this order: absolute path, existence, being a folder, and a test file that can be created.
QString FolderRefusal(const QString& folder)
{
    // A relative path would follow the current folder, which the update check moves.
    if (!QDir::isAbsolutePath(folder))
        return QStringLiteral("\"%1\" is not a full path (it must start with \"/\").").arg(folder);
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("The folder \"%1\" does not exist.").arg(folder);
    if (!info.isDir())
        return QStringLiteral("\"%1\" is not a folder.").arg(folder);
    // Asking for the permission is not enough (root, read-only mounts): a file is made and removed.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".corvanite-probe-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("The folder \"%1\" cannot be written: %2.").arg(folder, probe.errorString());
    return QString();
}

TDirectoryEdit::TDirectoryEdit(QWidget* parent)
    : QWidget(parent)
{
    Edit = new QLineEdit(this);
    Edit->setMinimumWidth(360);
    BrowseButton = new QToolButton(this);
    BrowseButton->setText("...");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(Edit, 1);
    row->addWidget(BrowseButton);
    connect(BrowseButton, &QToolButton::clicked, this, &TDirectoryEdit::browse);
}

QString TDirectoryEdit::text() const
{
    return Edit->text();
}

void TDirectoryEdit::setText(const QString& text)
{
    Edit->setText(text);
}

void TDirectoryEdit::browse()
{
    const QString chosen = QFileDialog::getExistingDirectory(
        this, "Select Directory", Edit->text(), QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // An empty result means the chooser was cancelled, so the box keeps its text.
    if (!chosen.isEmpty())
        Edit->setText(chosen);
}

TPreferencesF::TPreferencesF(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("PreferencesF");
    setWindowTitle(Title);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* form = new QFormLayout(Panel1);
    auto addRow = [&](const char* name, const char* label) {
        auto* edit = new TDirectoryEdit(Panel1);
        edit->setObjectName(QString::fromLatin1(name));
        form->addRow(QString::fromLatin1(label), edit);
        return edit;
    };
    LogDirectoryEdit = addRow("LogDirectoryEdit", "Log File Directory :");
    DownloadDirectoryEdit = addRow("DownloadDirectoryEdit", "Default Download Directory :");
    UploadDirectoryEdit = addRow("UploadDirectoryEdit", "Default Upload Directory :");

    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    // Cancel does not take over Enter when it has focus. Enter therefore presses OK, which closes
    // through done() and the folder checks.
    CancelButton->setAutoDefault(false);
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CancelButton);
    buttons->addStretch();
    buttons->addWidget(OKButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(OKButton, &QPushButton::clicked, this, &TPreferencesF::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TPreferencesF::CancelButtonClick);
}

TPreferencesF::~TPreferencesF()
{
    if (PreferencesF == this)
        PreferencesF = nullptr;
}

void TPreferencesF::FormShow()
{
    Cancelled = false;
    auto shown
        = [](const QString& user, const QString& fallback) { return user.isEmpty() ? fallback : user; };
    LogDirectoryEdit->setText(shown(Setup.LogDirectory, Setup.DefaultLogDirectory));
    DownloadDirectoryEdit->setText(shown(Setup.DownloadDirectory, Setup.DefaultDownloadDirectory));
    // The upload box falls back to TransferDirectory, the same fallback FormClose compares it
    // with.
    UploadDirectoryEdit->setText(shown(Setup.UploadDirectory, Setup.TransferDirectory));
}

void TPreferencesF::OKButtonClick()
{
    close();
}

void TPreferencesF::CancelButtonClick()
{
    Cancelled = true;
    close();
}

bool TPreferencesF::FormClose()
{
    if (Cancelled)
        return true;
    // Rows are checked in this order, with upload before download. When both are refused, the
    // upload folder's message is the one shown.
    const FolderRow rows[] = {
        { "Log File Directory", LogDirectoryEdit, &Setup.LogDirectory, &Setup.DefaultLogDirectory },
        { "Default Upload Directory", UploadDirectoryEdit, &Setup.UploadDirectory, &Setup.TransferDirectory },
        { "Default Download Directory", DownloadDirectoryEdit, &Setup.DownloadDirectory,
            &Setup.DefaultDownloadDirectory },
    };
    auto chosen = [](const FolderRow& row) {
        const QString text = row.edit->text();
        // A folder equal to its default is stored as empty text. For example, with a default of
        // /var/log, typing /var/log stores "", and the next show displays the default again.
        return (text.isEmpty() || text == *row.fallback) ? QString() : text;
    };
    // A new folder is checked before anything is stored; a folder kept from before stays as it is.
    for (const FolderRow& row : rows) {
        const QString folder = chosen(row);
        // Empty or unchanged folders are not checked, so a folder kept from before passes even if
        // it has since become unusable.
        if (folder.isEmpty() || folder == *row.user)
            continue;
        const QString refusal = FolderRefusal(folder);
        if (refusal.isEmpty())
            continue;
        // The message names what stays in effect on Cancel: the user's folder, or the default when
        // none was set.
        const QString kept = row.user->isEmpty() ? *row.fallback : *row.user;
        const QString text = QStringLiteral("%1: %2\n\nChoose an existing folder that can be written, or "
                                            "Cancel to keep \"%3\".")
                                 .arg(QString::fromLatin1(row.label), refusal, kept);
        if (m_message)
            m_message(Title, text);
        else
            QMessageBox::warning(this, Title, text);
        row.edit->Edit->setFocus();
        row.edit->Edit->selectAll();
        // Returning false keeps the dialog open with nothing stored.
        return false;
    }
    // Folders are stored only after every check has passed, so a refusal leaves none of them
    // changed.
    for (const FolderRow& row : rows)
        *row.user = chosen(row);
    return true;
}

void TPreferencesF::done(int)
{
    // Returning without calling QDialog::done leaves the dialog shown, so the user can correct the
    // refused folder.
    if (!FormClose())
        return;
    QDialog::done(Cancelled ? QDialog::Rejected : QDialog::Accepted);
}

void TPreferencesF::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events, such as restoring a minimized window, skip FormShow so the boxes
    // keep what was typed.
    if (!event->spontaneous())
        FormShow();
}

// Without this, QDialog's Esc handling would call reject(). That would reach done() with Cancelled
// false, so the folders would be checked and stored.
void TPreferencesF::keyPressEvent(QKeyEvent* event)
{
    // Esc leaves without storing, as Cancel does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        CancelButtonClick();
        return;
    }
    QDialog::keyPressEvent(event);
}
