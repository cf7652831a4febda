/*
 * The shared face of the upload and download dialogs: four caption rows, a progress bar and an
 * OK/Cancel pair, with the engine's event handlers writing into the labels and moving the bar.
 * Subclasses supply the transfer itself through FormShow, CancelButtonClick, FormClose and
 * linkLost. Showing the dialog calls FormShow and closing it calls FormClose. During a run,
 * DXModemTransferStart marks the first packet as pending, the first packet event switches the
 * status to "Transferring...", and DXModemTransferEnd writes the result and hands over to
 * showEnded.
 */
#include "main/TransferDialog.h"

#include "transfer/SerProtocol.h"
#include "util/Util.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

// Codes without a case fall back to their number, so exit code 42 shows as "ERR#42".
QString ExitCodeText(int exitCode)
{
    switch (exitCode) {
    // The table holds these two error codes as well, should a component ever end with one.
    case erInvalidChar:
        return "Invalid Char!";
    case erBadPacket:
        return "Invalid Packet!";
    case ecBufferOverrun:
        return "Buffer Overrun!";
    case ecCreateError:
        return "File Create Err!";
    case ecInvalidStart:
        return "Invalid Start!";
    case ecTooManyErrors:
        return "Too Many Errors!";
    case ecWriteError:
        return "Write Error!";
    case ecOutOfSync:
        return "Out of Sync!";
    case ecRemoteCancel:
        return "Remote Cancel!";
    case ecLocalCancel:
        return "Local Cancel!";
    case ecLinkLost:
        return "Link Lost!";
    case ecShortFile:
        return "Short File!";
    case erTimeout:
        return "Timeout!";
    default:
        return QString("ERR#%1").arg(exitCode);
    }
}

// Codes without a kind show only the bare count, so the Errors row is never left empty by an
// unknown code.
QString ErrorEventText(int errorCode, int errorCount)
{
    switch (errorCode) {
    case erBadCrc:
    // The engine reports a block that failed its check as erBadPacket: the user sees it as a CRC error.
    case erBadPacket:
        return QString("CRC (%1)").arg(errorCount);
    case erOutOfSync:
        return QString("Sync (%1)").arg(errorCount);
    case erTimeout:
        return QString("Timeout (%1)").arg(errorCount);
    default:
        return QString::number(errorCount);
    }
}

void SetProgress64(QProgressBar* bar, int64_t maximum, int64_t position)
{
    // Finds the smallest shift that brings the maximum within int range; the position is shifted
    // the same way, so the ratio is kept. For example, a maximum of 6,000,000,000 needs shift 2
    // (giving 1,500,000,000), and a position of 3,000,000,000 becomes 750,000,000, which is half
    // the bar.
    int shift = 0;
    while ((maximum >> shift) > INT32_MAX)
        ++shift;
    bar->setRange(0, int(std::max<int64_t>(maximum >> shift, 0)));
    bar->setValue(int(std::clamp<int64_t>(position >> shift, 0, maximum >> shift)));
}

TTransferDialog::TTransferDialog(QWidget* parent, const char* barName)
    : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const char* captions[4] = { "Status :", "On Packet :", "Byte Count :", "Errors :" };
    const char* names[4] = { "Info_Status", "Info_Packet", "Info_ByteCount", "Info_Errors" };
    QLabel* info[4];
    // The object names let other windows and tests find each value label.
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(new QLabel(captions[row], this), row, 0);
        info[row] = new QLabel(this);
        info[row]->setObjectName(names[row]);
        info[row]->setMinimumWidth(200);
        grid->addWidget(info[row], row, 1);
    }
    // The status ends with lines naming files and reasons: they take the room the dialog has and wrap at
    // words rather than run off.
    grid->setColumnStretch(1, 1);
    info[0]->setWordWrap(true);
    Info_Status = info[0];
    Info_Packet = info[1];
    Info_ByteCount = info[2];
    Info_Errors = info[3];
    layout->addLayout(grid);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(barName);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    // Being the default button, OK takes Enter once showEnded has made it visible.
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, &TTransferDialog::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TTransferDialog::CancelButtonClick);
}

void TTransferDialog::OKButtonClick()
{
    accept();
}

void TTransferDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The base event runs first, then FormShow starts the transfer each time the dialog is shown.
    FormShow();
}

void TTransferDialog::done(int result)
{
    // Accept, reject and Escape all end in done(), so FormClose stops the transfer before the
    // dialog closes, whichever way it closes.
    FormClose();
    QDialog::done(result);
}

void TTransferDialog::resetFace()
{
    CancelButton->show();
    OKButton->hide();
    for (QLabel* l : { Info_Status, Info_ByteCount, Info_Packet, Info_Errors })
        l->clear();
    m_bar->setValue(0);
    // These are cleared so that a pending first packet or a bar maximum from the previous transfer
    // does not carry over.
    FirstPacketPending = false;
    m_progressMax = 0;
}

void TTransferDialog::showEnded()
{
    CancelButton->hide();
    OKButton->show();
    // A title still saying "Uploading" or "Downloading" after the end would tell a user looking only at
    // it that the file is still going: it says how the transfer ended instead.
    QString title = windowTitle();
    // Only the first matching pair is applied. For example, "XMODEM Uploading..." becomes "XMODEM
    // Upload: Success!", or "XMODEM Upload: ERROR! Timeout!" on failure. A title with neither word
    // is left unchanged.
    for (const auto& [running, ended] :
        { std::pair { " Uploading", " Upload" }, { " Downloading", " Download" } }) {
        if (!title.contains(QLatin1String(running)))
            continue;
        title.replace(QLatin1String(running), QLatin1String(ended));
        if (title.endsWith(QLatin1String("...")))
            title.chop(3);
        // Only the first status line is used, because addStatusLines may have appended file and
        // reason lines after it.
        QString ending = Info_Status->text().section(u'\n', 0, 0);
        if (ending == QLatin1String("ERROR!") && !Info_Errors->text().isEmpty())
            ending += u' ' + Info_Errors->text();
        setWindowTitle(title.trimmed() + QLatin1String(": ") + ending);
        return;
    }
}

void TTransferDialog::addStatusLines(const QString& lines)
{
    Info_Status->setText(Info_Status->text() + u'\n' + lines);
    // As wide as the longest line needs, within the screen; beyond that the lines wrap and the dialog
    // grows in height.
    int needed = 0;
    const QFontMetrics metrics(Info_Status->font());
    for (const QString& line : Info_Status->text().split(u'\n'))
        needed = std::max(needed, metrics.horizontalAdvance(line));
    const QMargins margins = Info_Status->contentsMargins();
    needed += margins.left() + margins.right() + 2 * Info_Status->margin() + 2;
    // The layout is activated first so that the label's current width matches the layout before it
    // is compared. The new width adds whatever the label still lacks, so the dialog never shrinks
    // here.
    layout()->activate();
    int w = std::max(width(), width() - Info_Status->width() + needed);
    const QRect room = screen() ? screen()->availableGeometry() : QRect();
    // The frame width is subtracted so that the whole framed window, not just its client area,
    // fits the screen width.
    const int frame = frameGeometry().width() - width();
    if (room.isValid())
        w = std::min(w, room.width() - frame);
    // The height is taken for the chosen width because the status label wraps, and it is never
    // less than the layout's minimum.
    const int h = std::max(layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : 0,
        layout()->totalMinimumSize().height());
    resize(w, h);
    if (room.isValid()) {
        // Kept on the screen as it grows.
        QRect placed = frameGeometry();
        placed.moveRight(std::min(placed.right(), room.right()));
        placed.moveBottom(std::min(placed.bottom(), room.bottom()));
        // The left and top edges are clamped last, so a window larger than the screen keeps its
        // top-left corner visible.
        placed.moveLeft(std::max(placed.left(), room.left()));
        placed.moveTop(std::max(placed.top(), room.top()));
        move(placed.topLeft());
    }
}

void TTransferDialog::DXModemTransferStart()
{
    Info_Status->setText("Started...");
    FirstPacketPending = true;
}

void TTransferDialog::DZModemFileProgress(int64_t byteCount)
{
    // ZMODEM reports only bytes, so the packet shown is the kilobyte count: 5,000 bytes shows as
    // packet 4.
    DXModemPacketEvent(int(byteCount / 1024), byteCount);
}

void TTransferDialog::DXModemPacketEvent(int packet, int64_t byteCount)
{
    Info_ByteCount->setText(QString::number(byteCount));
    Info_Packet->setText(QString::number(packet));
    if (packetsShowProgress())
        SetProgress64(m_bar, m_progressMax, byteCount);
    if (FirstPacketPending) {
        FirstPacketPending = false;
        Info_Status->setText("Transferring...");
    }
}

void TTransferDialog::DXModemError(int errorCode, int errorCount)
{
    Info_Errors->setText(ErrorEventText(errorCode, errorCount));
}

void TTransferDialog::DXModemTransferEnd(int exitCode)
{
    // engineEnded runs before the texts change, so it still sees the texts of the running
    // transfer.
    engineEnded();
    if (exitCode == ecSuccess) {
        Info_Status->setText("Success!");
    } else {
        Info_Status->setText("ERROR!");
        Info_Errors->setText(ExitCodeText(exitCode));
    }
    showEnded();
    MakeSound(MB_ICONEXCLAMATION);
}

bool TTransferDialog::holdForLink()
{
    const LinkState link = linkState();
    if (link == LinkState::Up) {
        m_connectTicks = 0;
        return false;
    }
    // The counter counts consecutive Connecting ticks. On the 100th tick the increment reaches
    // ConnectWaitTicks, and the transfer is ended as lost. A link that is down ends it at once,
    // and an Up tick resets the wait.
    if (link == LinkState::Connecting && ++m_connectTicks < ConnectWaitTicks)
        return true;
    m_connectTicks = 0;
    linkLost();
    return true;
}
