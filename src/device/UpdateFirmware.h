#pragma once
// The firmware-update dialog: shows which image goes to which logger, starts the send on "Start!",
// and ends when the sender reports the end. What it shows comes from firmware::DialogModel; the
// sending itself and the reset of the device session are the caller's, through the hooks below.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "device/FirmwareUpdate.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TUpdateFirmwareF : public QDialog {
    Q_OBJECT
public:
    explicit TUpdateFirmwareF(QWidget* parent = nullptr);

    // Set by the caller before the dialog is shown: the image, and the logger's version and letter
    // (version 0 when not known).
    int FirmwareVersion = 0;
    char FirmwareLetter = firmware::NoLetter;
    QString FirmwarePath;
    // The file's bytes as they were checked: these are sent, not the file as it is at "Start!".
    firmware::CheckedImage FirmwareImage;
    int DeviceVersion = 0;
    char DeviceLetter = firmware::NoLetter;

    // The caller's side: start sending the image (the command, then the sender), and stop a send that
    // is running (a cancel). Without them nothing is sent.
    struct Hooks {
        std::function<void(TUpdateFirmwareF& dialog)> startSending;
        std::function<void(TUpdateFirmwareF& dialog)> stopSending;
        // After the end: the session is reset; `whole` when the logger took the whole image.
        std::function<void(TUpdateFirmwareF& dialog, bool whole)> ended;
    };
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    void FormShow();
    void StartButtonClick();
    void CancelButtonClick();
    // The logger took the image's first block: Cancel is disabled from now on.
    void FirstBlockTaken();
    // The sender's end, whether the image went out whole or not (also when it could not be opened).
    void Done(bool whole);
    // True once the end came and the image went out whole: the logger now runs FirmwareVersion.
    bool recordsVersion() const { return m_model && m_model->recordVersion(); }
    bool running() const { return m_model && m_model->stage() == firmware::DialogModel::Stage::Running; }

    QLabel* Label1 = nullptr;
    QProgressBar* FirmwareUpdateProgress = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* StatLabel = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* StartButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void showModel();

    Hooks m_hooks;
    std::optional<firmware::DialogModel> m_model;
    QString m_ownLabel1; // the update line as the dialog set it, before the sender's words replace it
};
