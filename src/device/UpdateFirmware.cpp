// The firmware-update dialog's look and its stages.
#include "device/UpdateFirmware.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

const QColor Background(119, 136, 153);

QLabel* makeLabel(QWidget* parent, const char* name, const char* colour)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
    return label;
}

} // namespace

TUpdateFirmwareF::TUpdateFirmwareF(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("UpdateFirmwareF");
    setWindowTitle("Updating Firmware");
    setModal(true);
    // A palette loses to the application's style sheet, which gives every dialog its light grey: only
    // a style sheet of the dialog's own keeps the yellow and white texts on their grey-blue.
    setStyleSheet(QStringLiteral("QDialog#UpdateFirmwareF { background-color: %1; }").arg(Background.name()));

    auto* box = new QVBoxLayout(this);
    Label1 = makeLabel(this, "Label1", "yellow");
    QFont big = Label1->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    Label1->setFont(big);
    box->addWidget(Label1);

    FirmwareUpdateProgress = new QProgressBar(this);
    FirmwareUpdateProgress->setObjectName("FirmwareUpdateProgress");
    FirmwareUpdateProgress->setTextVisible(false);
    box->addWidget(FirmwareUpdateProgress);

    auto* texts = new QHBoxLayout;
    Label2 = makeLabel(this, "Label2", "white");
    StatLabel = makeLabel(this, "StatLabel", "white");
    StatLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont italic = StatLabel->font();
    italic.setItalic(true);
    StatLabel->setFont(italic);
    texts->addWidget(Label2, 1);
    texts->addWidget(StatLabel);
    box->addLayout(texts);

    auto* buttons = new QHBoxLayout;
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setAutoDefault(false);
    StartButton = new QPushButton("Start!", this);
    StartButton->setObjectName("StartButton");
    StartButton->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    buttons->addWidget(StartButton);
    box->addLayout(buttons);

    connect(StartButton, &QPushButton::clicked, this, &TUpdateFirmwareF::StartButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TUpdateFirmwareF::CancelButtonClick);
    setFixedSize(520, 170);
}

void TUpdateFirmwareF::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TUpdateFirmwareF::FormShow()
{
    m_model.emplace(
        DeviceVersion, DeviceLetter, firmware::Image { FirmwarePath, FirmwareVersion, FirmwareLetter });
    StatLabel->clear();
    FirmwareUpdateProgress->setValue(0);
    showModel();
    StartButton->setFocus();
}

void TUpdateFirmwareF::showModel()
{
    setWindowTitle(m_model->caption());
    m_ownLabel1 = m_model->label1();
    Label1->setText(m_ownLabel1);
    Label2->setText(m_model->label2());
    QFont f = Label2->font();
    f.setItalic(m_model->label2Italic());
    Label2->setFont(f);
    CancelButton->setText(m_model->cancelText());
    CancelButton->setEnabled(m_model->cancelEnabled());
    StartButton->setEnabled(m_model->startEnabled());
}

void TUpdateFirmwareF::StartButtonClick()
{
    if (!m_model || m_model->stage() != firmware::DialogModel::Stage::Ready)
        return;
    m_model->start();
    showModel();
    if (m_hooks.startSending)
        m_hooks.startSending(*this);
}

void TUpdateFirmwareF::CancelButtonClick()
{
    if (running()) {
        // A send that stalls before the logger took a block (a logger that never asks for the image)
        // must not hold the dialog; afterwards the button is disabled.
        if (!m_model->cancelEnabled())
            return;
        if (m_hooks.stopSending)
            m_hooks.stopSending(*this);
        Done(false);
        return;
    }
    QDialog::reject();
}

void TUpdateFirmwareF::FirstBlockTaken()
{
    if (!m_model)
        return;
    m_model->firstBlockTaken();
    CancelButton->setEnabled(m_model->cancelEnabled());
}

void TUpdateFirmwareF::Done(bool whole)
{
    if (!m_model || m_model->stage() == firmware::DialogModel::Stage::Done)
        return;
    m_model->finish(whole);
    // Label1 and StatLabel keep the sender's last words; the title ends with the reason of a failure.
    QString title = m_model->caption();
    if (!m_model->recordVersion() && Label1->text() != m_ownLabel1)
        title += QLatin1Char(' ') + Label1->text();
    setWindowTitle(title);
    CancelButton->setText(m_model->cancelText());
    CancelButton->setEnabled(m_model->cancelEnabled());
    StartButton->setEnabled(m_model->startEnabled());
    if (m_hooks.ended)
        m_hooks.ended(*this, m_model->recordVersion());
}

void TUpdateFirmwareF::closeEvent(QCloseEvent* event)
{
    // Closing mid-send would leave the sender running with nobody to end the update: Cancel does it.
    if (running()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TUpdateFirmwareF::reject()
{
    if (!running())
        QDialog::reject();
}
