#pragma once
// The "Corvanite Update Wizard": runs the update check, says what it found, and on request downloads
// the newer version into a folder (it never installs or runs it).
#include "main/UpdateCheck.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class TUpdateWizard : public QDialog {
    Q_OBJECT
public:
    // Object name "NetUpdateWizard".
    explicit TUpdateWizard(QWidget* parent = nullptr);

    // Starts the check of the description at `url`; a download goes into `downloadFolder`.
    void begin(const QUrl& url, const QString& downloadFolder);
    UpdateCheck& check() { return m_check; }

    QLabel* InfoLabel = nullptr;
    QProgressBar* Progress = nullptr;
    QPushButton* DownloadButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // Every close stops a fetch that is still running.
    void done(int result) override;

private:
    void showText(const QString& text);
    void checked(UpdateCheck::Result result, const QString& text);
    void startDownload();
    void downloaded(bool ok, const QString& text);

    UpdateCheck m_check;
    QString m_folder;
};
