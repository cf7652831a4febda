/*
 * Drives one update check from a dialog. begin() shows the address and starts the check; the
 * checked signal either shows the check's words alone or adds a question and the Download button,
 * which starts the download into the folder given to begin(). Progress signals fill a bar in
 * thousandths, and the download's end hides the bar on failure. Every text goes through showText,
 * which grows the window to fit it, and every close aborts a fetch still running.
 */
#include "main/UpdateWizard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TUpdateWizard::TUpdateWizard(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("NetUpdateWizard");
    setWindowTitle("Corvanite Update Wizard");
    QFont font("Verdana");
    font.setBold(true);
    setFont(font);

    InfoLabel = new QLabel(this);
    InfoLabel->setObjectName("InfoLabel");
    // The server's words are shown as words.
    InfoLabel->setTextFormat(Qt::PlainText);
    InfoLabel->setWordWrap(true);
    InfoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    InfoLabel->setMinimumWidth(420);
    Progress = new QProgressBar(this);
    Progress->setObjectName("Progress");
    Progress->hide();
    DownloadButton = new QPushButton("&Download", this);
    DownloadButton->setObjectName("DownloadButton");
    DownloadButton->hide();
    CloseButton = new QPushButton("&Close", this);
    CloseButton->setObjectName("CloseButton");
    CloseButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(DownloadButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(InfoLabel);
    layout->addWidget(Progress);
    layout->addLayout(buttons);

    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(DownloadButton, &QPushButton::clicked, this, &TUpdateWizard::startDownload);
    connect(&m_check, &UpdateCheck::checked, this, &TUpdateWizard::checked);
    connect(&m_check, &UpdateCheck::downloaded, this,
        [this](bool ok, const QString& text, const QString&) { downloaded(ok, text); });
    connect(&m_check, &UpdateCheck::progress, this, [this](qint64 received, qint64 total) {
        // The description's size stands in when the server gives none.
        const qint64 whole = total > 0 ? total : m_check.description().size;
        Progress->setRange(0, 1000);
        // Example: received 250000 of 1000000 gives 250 of 1000. With neither a total nor a
        // described size (-1), the bar stays at 0. More bytes than announced are capped at 1000.
        Progress->setValue(whole > 0 ? int(std::min<qint64>(1000, received * 1000 / whole)) : 0);
    });
}

void TUpdateWizard::begin(const QUrl& url, const QString& downloadFolder)
{
    m_folder = downloadFolder;
    DownloadButton->hide();
    Progress->hide();
    // Download button and bar are hidden first, so a repeated begin() drops what a previous run
    // showed.
    showText(QStringLiteral("Looking for a newer version at %1 ...").arg(url.toString()));
    m_check.start(url);
}

void TUpdateWizard::checked(UpdateCheck::Result result, const QString& text)
{
    if (result == UpdateCheck::Result::Newer) {
        // The folder is named in the question, since the file lands there without further choice.
        showText(text + QStringLiteral("\n\nDownload it into %1?").arg(m_folder));
        DownloadButton->show();
        DownloadButton->setDefault(true);
        DownloadButton->setFocus();
    } else {
        showText(text);
    }
}

void TUpdateWizard::startDownload()
{
    DownloadButton->hide();
    // A range of 0..0 shows a busy bar until the first progress signal sets 0..1000.
    Progress->setRange(0, 0);
    Progress->show();
    showText(QStringLiteral("Downloading %1 ...").arg(m_check.description().file.toString()));
    m_check.download(m_folder);
}

void TUpdateWizard::downloaded(bool ok, const QString& text)
{
    // After a success the bar stays at its last value; after a failure it disappears and only the
    // reason remains.
    Progress->setVisible(ok);
    showText(text);
    CloseButton->setDefault(true);
    CloseButton->setFocus();
}

void TUpdateWizard::showText(const QString& text)
{
    InfoLabel->setText(text);
    // The window grows with a longer text: a reason or a question cut off at the first text's height
    // would hide what the user is asked.
    layout()->activate();
    // The label wraps, so the height is asked for the current width when the layout supports that.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    // The window only grows; a shorter text leaves it at its present height.
    if (needed > height())
        resize(width(), needed);
}

void TUpdateWizard::done(int result)
{
    m_check.abort();
    QDialog::done(result);
}
