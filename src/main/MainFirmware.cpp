// The firmware update from the main window: the device tab's "Update ..." button (asked first) and
// the File menu's "Upload New Firmware ..." (any Intel HEX image the user picks) show the update
// dialog, which sends "NF=YES!" and the image by the polled sender, and at its end resets the device
// session.
#include "device/FirmwareUpdate.h"
#include "device/UpdateFirmware.h"
#include "main/Main.h"
#include "main/UploadDialog.h"
#include "platform/SerialPort.h"
#include "platform/WholeFile.h"
#include "setup/Setup.h"
#include "util/Util.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

namespace {

// The logger reads "NF=YES!" and gets ready for the image before it asks for it.
constexpr int FirmwareCommandWaitMs = 250;
// The last bytes of the image leave a slow port in well under this.
constexpr int DrainLimitMs = 3000;

// What the sender reports in firmware mode, shown in the dialog.
class FirmwareView : public FirmwareUploadView {
public:
    explicit FirmwareView(TUpdateFirmwareF* dialog)
        : m_dialog(dialog)
    {
    }
    void SetStatusText(const QString& text) override { m_dialog->StatLabel->setText(text); }
    void SetInfoText(const QString& text) override { m_dialog->Label1->setText(text); }
    void SetProgress(int maximum, int position) override
    {
        m_dialog->FirmwareUpdateProgress->setMaximum(maximum);
        m_dialog->FirmwareUpdateProgress->setValue(position);
    }
    void FirstBlockTaken() override { m_dialog->FirstBlockTaken(); }
    void Done(bool ok) override { m_dialog->Done(ok); }

private:
    TUpdateFirmwareF* m_dialog;
};

} // namespace

void TMainF::connectFirmware()
{
    UpdateFirmwareF = new TUpdateFirmwareF(this);
    m_firmwareView = std::make_shared<FirmwareView>(UpdateFirmwareF);
    UploadNewFirmwareMenuItem = new QAction("Upload New Firmware ...", this);
    UploadNewFirmwareMenuItem->setObjectName("UploadNewFirmwareMenuItem");
    File1->insertAction(Preferences1, UploadNewFirmwareMenuItem);
    connect(
        UploadNewFirmwareMenuItem, &QAction::triggered, this, [this] { UploadNewFirmwareMenuItemClick(); });
    connect(UpdateFWButton, &QPushButton::clicked, this, [this] { UpdateFWButtonClick(); });
    m_firmwareDialogs.askYesNo = [this](const QString& title, const QString& text) {
        return QMessageBox::warning(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    m_firmwareDialogs.chooseImage = [this](const QString& folder) {
        // A folder that is missing would be preset as the file's name: the dialog then starts where the
        // folder would be, with no name.
        const QString start = QFileInfo(folder).isDir() ? folder : QFileInfo(folder).path();
        QFileDialog dialog(this, "Upload New Firmware", start, "Firmware (FXP*.hex FXP*.HEX);;All Files (*)");
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix("hex");
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    m_firmwareDialogs.showModal = [](QDialog* dialog) { dialog->exec(); };
    UpdateFirmwareF->setHooks({ [this](TUpdateFirmwareF& d) { startFirmwareSend(d); },
        [this](TUpdateFirmwareF&) { stopFirmwareSend(); },
        [this](TUpdateFirmwareF& d, bool whole) { firmwareUpdateEnded(d, whole); } });
}

void TMainF::setFirmwareDialogs(FirmwareDialogs dialogs)
{
    if (dialogs.askYesNo)
        m_firmwareDialogs.askYesNo = std::move(dialogs.askYesNo);
    if (dialogs.chooseImage)
        m_firmwareDialogs.chooseImage = std::move(dialogs.chooseImage);
    if (dialogs.showModal)
        m_firmwareDialogs.showModal = std::move(dialogs.showModal);
}

bool TMainF::firmwareMayStart()
{
    // The image must not go into a running transfer or between a command and its reply.
    const bool sessionBusy = MainTabControl->currentWidget() == FerroxPlusTabSheet && DeviceState != dsIdle
        && DeviceState != dsDead;
    if (!TransferActive && !sessionBusy && !UpdateFirmwareF->isVisible())
        return true;
    MakeSound(MB_ICONEXCLAMATION);
    return false;
}

void TMainF::UpdateFWButtonClick()
{
    if (!firmwareMayStart())
        return;
    const firmware::Question q
        = firmware::updateQuestion(m_session.DeviceFirmwareVersion, m_session.NewestFirmwareVersion);
    MakeSound(MB_ICONEXCLAMATION);
    if (!m_firmwareDialogs.askYesNo(q.title, q.text))
        return;
    showFirmwareDialog(
        m_session.NewestFirmwarePath, m_session.NewestFirmwareVersion, m_session.NewestFirmwareLetter);
}

void TMainF::UploadNewFirmwareMenuItemClick()
{
    if (!firmwareMayStart())
        return;
    const QString path = m_firmwareDialogs.chooseImage(firmware::imageFolder());
    if (path.isEmpty())
        return;
    const std::optional<firmware::Image> image = firmware::chosenImage(path);
    if (!image)
        return;
    showFirmwareDialog(image->path, image->version, image->letter);
}

void TMainF::showFirmwareDialog(const QString& path, int version, char letter)
{
    firmware::CheckedImage image = firmware::checkImage(path);
    if (!image.refusal.isEmpty()) {
        MakeSound(MB_ICONHAND);
        showMessage(image.refusal);
        return;
    }
    UpdateFirmwareF->FirmwarePath = path;
    UpdateFirmwareF->FirmwareImage = std::move(image);
    UpdateFirmwareF->FirmwareVersion = version;
    UpdateFirmwareF->FirmwareLetter = letter;
    UpdateFirmwareF->DeviceVersion = m_session.DeviceFirmwareVersion;
    UpdateFirmwareF->DeviceLetter = m_session.DeviceFirmwareLetter;
    m_firmwareDialogs.showModal(UpdateFirmwareF);
}

void TMainF::startFirmwareSend(TUpdateFirmwareF& dialog)
{
    // The copy comes first: once "NF=YES!" is out the logger waits for an image, which a copy that
    // failed would never give it.
    QString reason;
    const QString path = firmwareCopy(dialog, reason);
    if (path.isEmpty()) {
        MakeSound(MB_ICONHAND);
        showMessage(QStringLiteral("The firmware image could not be copied into the temporary folder \"%1\": "
                                   "%2. Nothing was sent to the Ferrox.")
                        .arg(QDir::toNativeSeparators(QDir::tempPath()), reason));
        dialog.Label1->setText("Nothing was sent!");
        dialog.Done(false);
        return;
    }
    // The session stays out of the way while the logger takes the image.
    FerroxTimer->stop();
    ReplyMode = false;
    TransferActive = true;
    QCoreApplication::processEvents();
    PutString("NF=YES!\r");
    QTimer::singleShot(FirmwareCommandWaitMs, this, [this, path] {
        if (UpdateFirmwareF->running())
            UploadF->StartWithoutDialog(path, m_firmwareView.get());
    });
}

QString TMainF::firmwareCopy(const TUpdateFirmwareF& dialog, QString& reason)
{
    // The sender reads a file; it gets a private copy of the bytes that were checked, under the image's
    // own name and time, which its header carries.
    m_firmwareCopy = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/corvanite-XXXXXX");
    if (!m_firmwareCopy->isValid()) {
        reason = m_firmwareCopy->errorString();
        m_firmwareCopy.reset();
        return QString();
    }
    const QString path = QDir(m_firmwareCopy->path()).filePath(QFileInfo(dialog.FirmwarePath).fileName());
    WholeFileWriter copy(path);
    copy.setModificationTime(dialog.FirmwareImage.modified);
    if (!copy.open() || !copy.write(dialog.FirmwareImage.bytes) || !copy.commit()) {
        reason = copy.reason();
        m_firmwareCopy.reset();
        return QString();
    }
    return path;
}

void TMainF::stopFirmwareSend()
{
    if (UploadF->sending())
        PutString(polled::CancelSequence);
    UploadF->StopTransfer();
}

void TMainF::firmwareUpdateEnded(TUpdateFirmwareF& dialog, bool whole)
{
    UploadF->StopTransfer();
    UploadF->FirmwareMode = false;
    m_firmwareCopy.reset();
    if (m_exitWaitsForFirmware)
        QTimer::singleShot(0, this, [this] { EndOnSignal(); });
    FerroxTimer->stop();
    DeviceState = dsStart;
    TransferActive = false;
    UploadRxActive = false;
    ReplyMode = false;
    TransferPanel->hide();
    // The logger runs the new image only when it took all of it.
    if (whole) {
        m_session.DeviceFirmwareVersion = dialog.FirmwareVersion;
        m_session.DeviceFirmwareLetter = dialog.FirmwareLetter;
    }
    if (MainTabControl->currentWidget() != FerroxPlusTabSheet)
        return;
    {
        // A change by the program, not the user's: the session's tab handler stays out of it.
        const QSignalBlocker block(MainTabControl);
        MainTabControl->setCurrentWidget(TerminalTabSheet);
    }
    if (SavedBaudRate > 0) {
        // The image's last block must leave at the rate it was sent at.
        QElapsedTimer t;
        t.start();
        while (DCom->isOpen() && DCom->outputQueued() > 0 && t.elapsed() < DrainLimitMs)
            QThread::msleep(5);
        ResetLinkRate();
    }
}
