// The link to the logger: the Port menu, the line options, the status text and lights, breaks, and
// the byte sender. UpdateComPortSelection is the one place that turns the current entry into a link.
#include "main/DownloadDialog.h"
#include "main/LineLight.h"
#include "main/Main.h"
#include "main/UploadDialog.h"
#include "platform/DeviceWatcher.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "setup/ComPorts.h"
#include "setup/Setup.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct BaudItemSpec {
    const char* name;
    const char* caption;
    uint32_t rate;
};

const BaudItemSpec BaudItemSpecs[TMainF::BaudItemCount] = {
    { "Baud300", "300", 300 },
    { "Baud600", "600", 600 },
    { "Baud1200", "1200", 1200 },
    { "Baud2400", "2400", 2400 },
    { "Baud4800", "4800", 4800 },
    { "Baud9600", "9600", 9600 },
    { "Baud19200", "19200", 19200 },
    { "Baud28800", "28800", 28800 },
    { "Baud38400", "38400", 38400 },
    { "Baud57600", "57600", 57600 },
    { "Baud115200", "115200", 115200 },
    { "Baud230400", "230400", 230400 },
    { "Baud460800", "460800", 460800 },
    { "Baud921600", "921600", 921600 },
    { "Baud1Mbps", "1Mbps", 1000000 },
    { "Baud2Mbps", "2Mbps", 2000000 },
    { "Baud3Mbps", "3Mbps", 3000000 },
    { "Baud4Mbps", "4Mbps", 4000000 },
};

// The marks an IP link shows, greyed: the line options mean nothing on a socket.
constexpr uint32_t IPLinkBaudMark = 460800;
constexpr int IPLinkDataBitsMark = 8;
constexpr int IPLinkParityMark = paNone;
constexpr int IPLinkStopBitsMark = sbOne;

// Break lengths of the three Commands items.
constexpr int ShortBreakMs = 250;
constexpr int MediumBreakMs = 500;
constexpr int LongBreakMs = 1000;

QAction* makeCheckItem(QObject* owner, const char* name, const QString& caption, int tag)
{
    auto* a = new QAction(caption, owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(true);
    a->setData(tag);
    return a;
}

int tagOf(const QAction* item)
{
    return item ? item->data().toInt() : 0;
}

// Serial line settings derived from an entry: unknown codes fall to the last choice.
int serialDataBits(int bits)
{
    return (bits >= 4 && bits <= 7) ? bits : 8;
}

int serialStopBits(int code)
{
    return code == sbOne ? sbOne : code == sbOneAndHalf ? sbOneAndHalf : sbTwo;
}

int serialParity(int code)
{
    return (code >= paNone && code <= paMark) ? code : paSpace;
}

char parityLetter(int code)
{
    static const char letters[] = "NOEM";
    return (code >= 0 && code <= 3) ? letters[code] : 'S';
}

// `rate` is what the port runs at: the entry's own, or the logger's maximum while the session uses it.
QString serialStatusText(const ConnectStruct& e, uint32_t rate)
{
    char text[96];
    if (e.StopBits == sbOneAndHalf)
        std::snprintf(
            text, sizeof text, " COM%i: %i,%c,%i,1.5", e.Port, int(rate), parityLetter(e.Parity), e.DataBits);
    else
        std::snprintf(text, sizeof text, " COM%i: %i,%c,%i,%i", e.Port, int(rate), parityLetter(e.Parity),
            e.DataBits, e.StopBits == sbOne ? 1 : 2);
    return QString::fromLatin1(text);
}

// Whether two states of an entry make the same line (the terminal's switches are no part of it).
bool sameLine(const ConnectStruct& a, const ConnectStruct& b)
{
    return a.PortPresent == b.PortPresent && a.Port == b.Port && a.IPAddress == b.IPAddress
        && a.BaudRate == b.BaudRate && a.StopBits == b.StopBits && a.DataBits == b.DataBits
        && a.Parity == b.Parity && a.DTREnable == b.DTREnable && a.RTSEnable == b.RTSEnable;
}

QString ipStatusText(const char* format, const ConnectStruct& e)
{
    return QString::asprintf(format, e.IPAddress.toLatin1().constData(), e.Port);
}

} // namespace

void TMainF::createBaudMenu()
{
    for (int i = 0; i < BaudItemCount; ++i) {
        const BaudItemSpec& s = BaudItemSpecs[i];
        BaudItems[i] = makeCheckItem(this, s.name, QString::fromLatin1(s.caption), int(s.rate));
        BaudMenu->addAction(BaudItems[i]);
        connect(BaudItems[i], &QAction::triggered, this, [this, i] { Baud4MbpsClick(BaudItems[i]); });
    }
    BaudMenu->addSeparator();

    Databits1 = BaudMenu->addMenu("Databits");
    Databits1->setObjectName("Databits1");
    static const char* const wordLenNames[5]
        = { "WordLen4Bit", "WordLen5Bit", "WordLen6Bit", "WordLen7Bit", "WordLen8Bit" };
    for (int i = 0; i < 5; ++i) {
        WordLenItems[i] = makeCheckItem(this, wordLenNames[i], QString("%1 Bit").arg(4 + i), 4 + i);
        Databits1->addAction(WordLenItems[i]);
        connect(WordLenItems[i], &QAction::triggered, this, [this, i] { WordLen8BitClick(WordLenItems[i]); });
    }
    Parity1 = BaudMenu->addMenu("Parity");
    Parity1->setObjectName("Parity1");
    static const char* const parityNames[5][2] = { { "ParityNone", "None" }, { "ParityOdd", "Odd" },
        { "ParityEven", "Even" }, { "ParityMark", "Mark" }, { "ParitySpace", "Space" } };
    for (int i = 0; i < 5; ++i) {
        ParityItems[i] = makeCheckItem(this, parityNames[i][0], QString::fromLatin1(parityNames[i][1]), i);
        Parity1->addAction(ParityItems[i]);
        connect(ParityItems[i], &QAction::triggered, this, [this, i] { ParityEvenClick(ParityItems[i]); });
    }
    StopBitsMenu = BaudMenu->addMenu("Stop Bits");
    StopBitsMenu->setObjectName("StopBitsMenu");
    static const char* const stopNames[3][2]
        = { { "StopBits1", "1 Bit" }, { "StopBits15", "1.5 Bits" }, { "StopBits2", "2 Bits" } };
    for (int i = 0; i < 3; ++i) {
        StopBitsItems[i] = makeCheckItem(this, stopNames[i][0], QString::fromLatin1(stopNames[i][1]), i);
        StopBitsMenu->addAction(StopBitsItems[i]);
        connect(StopBitsItems[i], &QAction::triggered, this, [this, i] { StopBits2Click(StopBitsItems[i]); });
    }
    BaudMenu->addSeparator();

    Control1 = BaudMenu->addMenu("Control");
    Control1->setObjectName("Control1");
    DTREnable1 = makeCheckItem(this, "DTREnable1", "DTR Enable", 0);
    RTSEnable1 = makeCheckItem(this, "RTSEnable1", "RTS Enable", 0);
    ShowCharactersTypedMenuItem
        = makeCheckItem(this, "ShowCharactersTypedMenuItem", "Show Characters Typed", 0);
    AddLFtoallCRMenuItem = makeCheckItem(this, "AddLFtoallCRMenuItem", "Add LF to all CR Sent", 0);
    AddLFtoallCRRecMenuItem = makeCheckItem(this, "AddLFtoallCRRecMenuItem", "Add LF to all CR Received", 0);
    Control1->addActions({ DTREnable1, RTSEnable1, ShowCharactersTypedMenuItem, AddLFtoallCRMenuItem,
        AddLFtoallCRRecMenuItem });
    connect(DTREnable1, &QAction::triggered, this, &TMainF::DTREnable1Click);
    connect(RTSEnable1, &QAction::triggered, this, &TMainF::RTSEnable1Click);
    connect(
        ShowCharactersTypedMenuItem, &QAction::triggered, this, &TMainF::ShowCharactersTypedMenuItemClick);
    connect(AddLFtoallCRMenuItem, &QAction::triggered, this, &TMainF::AddLFtoallCRMenuItemClick);
    connect(AddLFtoallCRRecMenuItem, &QAction::triggered, this, &TMainF::AddLFtoallCRRecMenuItemClick);

    Commands1 = BaudMenu->addMenu("Commands");
    Commands1->setObjectName("Commands1");
    SendBreak1 = makeCheckItem(this, "SendBreak1", "Send Break (250ms) ...", 0);
    SendBreak500ms1 = makeCheckItem(this, "SendBreak500ms1", "Send Break (500ms) ...", 0);
    SendBreak1sec1 = makeCheckItem(this, "SendBreak1sec1", "Send Break (1sec) ...", 0);
    for (QAction* a : { SendBreak1, SendBreak500ms1, SendBreak1sec1 }) {
        a->setCheckable(false);
        Commands1->addAction(a);
    }
    connect(SendBreak1, &QAction::triggered, this, &TMainF::SendBreak1Click);
    connect(SendBreak500ms1, &QAction::triggered, this, &TMainF::SendBreak500ms1Click);
    connect(SendBreak1sec1, &QAction::triggered, this, &TMainF::SendBreak1sec1Click);
}

void TMainF::connectLink()
{
    connect(DCom, &SerialPort::ctsChanged, this, &TMainF::DComCts);
    connect(DCom, &SerialPort::dsrChanged, this, &TMainF::DComDsr);
    connect(DCom, &SerialPort::rlsdChanged, this, &TMainF::DComRlsd);
    connect(DCom, &SerialPort::hangUp, this, &TMainF::DComHangUp, Qt::QueuedConnection);
    connect(TCPClient, &TcpClient::connected, this, &TMainF::TCPClientConnect);
    connect(TCPClient, &TcpClient::disconnected, this, &TMainF::TCPClientDisconnect);
    // A connect that fails after it was started says so in the status text; the lights stay off.
    connect(TCPClient, &TcpClient::connectFailed, this, [this] {
        if (IPConnection && validCurrentEntry())
            setLinkStatus(ipStatusText(" FAILED=%s:%i", Setup.ConnectionTable[Setup.CurrentConnection]));
        TCPConnected = false;
        UpdateStatusLights();
    });
}

bool TMainF::validCurrentEntry() const
{
    return Setup.CurrentConnection >= 0 && Setup.CurrentConnection < Setup.ConnectionCount;
}

void TMainF::StopTransferForLostPort()
{
    StopAllTransfers(false);
}

void TMainF::reportErrorLater(const QString& text)
{
    // Shown once the handler that raised it has returned, as an unhandled error would be.
    QTimer::singleShot(0, this, [this, text] {
        if (endingOnSignal())
            sayAtSignalExit(text);
        else if (m_errorReport)
            m_errorReport(text);
        else
            QMessageBox::critical(this, "Corvanite", text);
    });
}

void TMainF::setLinkStatus(const QString& text)
{
    LinkedToStatusBar->setText(text);
    LinkDescriptor = text;
}

void TMainF::setLineOptionsEnabled(bool on)
{
    for (QMenu* m : { Commands1, StopBitsMenu, Parity1, Databits1 })
        m->menuAction()->setEnabled(on);
    DTREnable1->setEnabled(on);
    RTSEnable1->setEnabled(on);
    for (QAction* a : BaudItems)
        a->setEnabled(on);
}

void TMainF::UpdateComPortSelection()
{
    m_serialOpenFailed = false;
    m_lineRefusal.clear();

    // 1. Check the current entry.
    if (Setup.ConnectionCount <= 0) {
        NoPortSelected = true;
    } else {
        // A damaged settings file or a caller may leave the index anywhere; it never indexes outside the
        // table.
        if (Setup.CurrentConnection >= Setup.ConnectionCount || Setup.CurrentConnection < 0)
            Setup.CurrentConnection = 0;
        ConnectStruct& entry = Setup.ConnectionTable[Setup.CurrentConnection];
        if (entry.BaudRate == 0 && !entry.IPAddress.isEmpty()) {
            IPConnection = true;
            NoPortSelected = false;
        } else {
            IPConnection = false;
            // A free slot (a deleted IP entry) has no port to open: it is treated like a port that has gone.
            if (entry.PortPresent && !entry.isFreeSlot()) {
                NoPortSelected = false;
            } else {
                if (MainTabControl->currentWidget() == FerroxPlusTabSheet) {
                    deviceLinkLost();
                    FerroxTimer->stop();
                    if (TransferActive)
                        StopTransferForLostPort();
                    if (SavedBaudRate > 0) {
                        if (!entry.isFreeSlot())
                            entry.BaudRate = uint32_t(SavedBaudRate);
                        SavedBaudRate = 0;
                    }
                    m_rateOverride = 0;
                    // Shown by code: the user's tab-change handler must not run for it.
                    const QSignalBlocker quiet(MainTabControl);
                    MainTabControl->setCurrentWidget(TerminalTabSheet);
                    TerminalAdv->setFocus();
                }
                NoPortSelected = true;
                for (int i = 0; i < Setup.ConnectionCount; ++i) {
                    const ConnectStruct& e = Setup.ConnectionTable[i];
                    if (e.BaudRate != 0 && e.PortPresent) {
                        Setup.CurrentConnection = i;
                        NoPortSelected = false;
                        break;
                    }
                }
            }
        }
    }

    // 2. COM items, above the separator in the order their ports were first seen.
    for (int i = 0; i < Setup.ConnectionCount; ++i) {
        ConnectStruct& e = Setup.ConnectionTable[i];
        if (e.BaudRate == 0 || !e.IPAddress.isEmpty())
            continue;
        if (!e.PortPresent) {
            if (e.MenuItem)
                e.MenuItem->setVisible(false);
            continue;
        }
        if (!e.MenuItem) {
            e.MenuItem = makeCheckItem(this, "", e.DisplayName, i);
            e.MenuItem->setObjectName(QString::asprintf("PortSelect%i", i));
            QAction* item = e.MenuItem;
            connect(item, &QAction::triggered, this, [this, item] { PortChangeClick(item); });
            PortMenu->insertAction(PortMenu->actions().value(COMInsertIndex, nullptr), item);
            ++COMInsertIndex;
            if (IPInsertIndex != -1)
                ++IPInsertIndex;
        }
        e.MenuItem->setVisible(true);
        e.MenuItem->setText(e.DisplayName);
        e.MenuItem->setChecked(i == Setup.CurrentConnection && !NoPortSelected && !IPConnection);
        e.MenuItem->setData(i);
    }

    // 3. IP items below the separator, then "&Change/Add IP Connection...".
    bool anyIP = false;
    for (int i = 0; i < Setup.ConnectionCount && !anyIP; ++i)
        anyIP = !Setup.ConnectionTable[i].IPAddress.isEmpty();
    if (anyIP) {
        if (!PortSpacerItem) {
            PortSpacerItem = new QAction(this);
            PortSpacerItem->setObjectName("PortSpacer");
            PortSpacerItem->setSeparator(true);
            PortSpacerItem->setData(0);
            PortMenu->addAction(PortSpacerItem);
        }
        const QString& builtInName = BuiltInServerEntryName;
        bool haveBuiltIn = false;
        QStringList names;
        for (int i = 0; i < Setup.ConnectionCount; ++i) {
            const ConnectStruct& e = Setup.ConnectionTable[i];
            if (!e.isIP())
                continue;
            if (e.DisplayName == builtInName)
                haveBuiltIn = true;
            else
                names << e.DisplayName;
        }
        std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        if (haveBuiltIn)
            names.prepend(builtInName);
        for (const QString& name : names) {
            int index = -1;
            for (int i = 0; i < Setup.ConnectionCount && index < 0; ++i)
                if (Setup.ConnectionTable[i].isIP() && Setup.ConnectionTable[i].DisplayName == name)
                    index = i;
            ConnectStruct& e = Setup.ConnectionTable[index];
            if (!e.MenuItem) {
                e.MenuItem = makeCheckItem(this, "", e.DisplayName, index);
                e.MenuItem->setObjectName(QString::asprintf("IPSelect%i", index));
                QAction* item = e.MenuItem;
                connect(item, &QAction::triggered, this, [this, item] { PortChangeClick(item); });
                if (IPInsertIndex == -1) {
                    PortMenu->addAction(item);
                } else {
                    PortMenu->insertAction(PortMenu->actions().value(IPInsertIndex, nullptr), item);
                    ++IPInsertIndex;
                }
            }
            e.MenuItem->setVisible(true);
            e.MenuItem->setText(e.DisplayName);
            e.MenuItem->setChecked(index == Setup.CurrentConnection && !NoPortSelected && IPConnection);
            e.MenuItem->setData(index);
        }
        if (!NewIPMenuItem) {
            IPInsertIndex = int(PortMenu->actions().size());
            NewIPMenuItem = new QAction("&Change/Add IP Connection...", this);
            NewIPMenuItem->setObjectName("NewIPMenu");
            NewIPMenuItem->setData(-1);
            QAction* item = NewIPMenuItem;
            connect(item, &QAction::triggered, this, [this, item] { PortChangeClick(item); });
            PortMenu->addAction(item);
        }
    }

    // 4. No usable entry: no link at all.
    if (NoPortSelected) {
        if (TCPClient->isActive())
            TCPClient->close();
        DCom->close();
        SerialPortOpened = false;
        for (QAction* a : BaudItems)
            a->setChecked(false);
        for (QAction* a : WordLenItems)
            a->setChecked(false);
        for (QAction* a : ParityItems)
            a->setChecked(false);
        for (QAction* a : StopBitsItems)
            a->setChecked(false);
        for (QAction* a : { DTREnable1, RTSEnable1, ShowCharactersTypedMenuItem, AddLFtoallCRMenuItem,
                 AddLFtoallCRRecMenuItem })
            a->setChecked(false);
        setLineOptionsEnabled(true);
        setLinkStatus("(Unconnected)");
        return;
    }

    // 5. Apply the entry's link.
    const ConnectStruct& entry = Setup.ConnectionTable[Setup.CurrentConnection];
    ShowCharactersTypedMenuItem->setChecked(entry.ShowCharactersTyped);
    AddLFtoallCRMenuItem->setChecked(entry.AddLFToSentCR);
    AddLFtoallCRRecMenuItem->setChecked(entry.AddLFToReceivedCR);
    if (IPConnection) {
        applyIPLink();
        // 6. Line states of a socket.
        DSRState = CTSState = DCDState = true;
    } else {
        if (!applySerialLink()) {
            // The port could not be opened: nothing is connected, whatever the lights said before.
            DSRState = CTSState = DCDState = false;
            DCDLight->setOn(false);
            CTSLight->setOn(false);
            DSRLight->setOn(false);
            return;
        }
        CTSState = DCom->cts();
        DSRState = DCom->dsr();
        DCDState = DCom->rlsd();
    }

    // 7. The session log follows the logging switches.
    LogStep();

    // 8.
    UpdateStatusLights();
}

void TMainF::applyIPLink()
{
    const ConnectStruct& entry = Setup.ConnectionTable[Setup.CurrentConnection];
    DCom->close();
    SerialPortOpened = false;

    for (QAction* a : BaudItems)
        a->setChecked(uint32_t(tagOf(a)) == IPLinkBaudMark);
    for (QAction* a : WordLenItems)
        a->setChecked(tagOf(a) == IPLinkDataBitsMark);
    for (QAction* a : ParityItems)
        a->setChecked(tagOf(a) == IPLinkParityMark);
    for (QAction* a : StopBitsItems)
        a->setChecked(tagOf(a) == IPLinkStopBitsMark);
    DTREnable1->setChecked(true);
    RTSEnable1->setChecked(true);
    setLineOptionsEnabled(false);
    // ZMODEM runs on serial links only.
    DownloadZModem->setEnabled(false);
    UploadZModem->setEnabled(false);

    setLinkStatus(ipStatusText(" IP=%s:%i", entry));

    if (TCPClient->isActive() && (TCPClient->port() != entry.Port || TCPClient->address() != entry.IPAddress))
        TCPClient->close();
    if (!TCPClient->isActive()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents();
        const bool portInRange = entry.Port > 0 && entry.Port <= 65535;
        if (!portInRange || !TCPClient->open(entry.IPAddress, quint16(entry.Port)))
            setLinkStatus(ipStatusText(" FAILED=%s:%i", entry));
        QApplication::restoreOverrideCursor();
    }
}

bool TMainF::applySerialLink()
{
    const ConnectStruct& entry = Setup.ConnectionTable[Setup.CurrentConnection];
    if (TCPClient->isActive())
        TCPClient->close();

    setLineOptionsEnabled(true);
    DownloadZModem->setEnabled(true);
    UploadZModem->setEnabled(true);

    for (QAction* a : BaudItems)
        a->setChecked(uint32_t(tagOf(a)) == LinkBaudRate());
    for (QAction* a : WordLenItems)
        a->setChecked(tagOf(a) == entry.DataBits);
    for (QAction* a : ParityItems)
        a->setChecked(tagOf(a) == entry.Parity);
    for (QAction* a : StopBitsItems)
        a->setChecked(tagOf(a) == entry.StopBits);
    DTREnable1->setChecked(entry.DTREnable);
    RTSEnable1->setChecked(entry.RTSEnable);

    setLinkStatus(serialStatusText(entry, LinkBaudRate()));

    auto note = [this](bool ok) {
        if (!ok && m_lineRefusal.isEmpty())
            m_lineRefusal = DCom->lastError();
    };
    const int dataBits = serialDataBits(entry.DataBits);
    const int stopBits = serialStopBits(entry.StopBits);
    const int parity = serialParity(entry.Parity);
    if (DCom->port() != entry.Port) {
        DCom->close();
        SerialPortOpened = false;
        DCom->setPort(entry.Port);
        note(DCom->setBaudRate(LinkBaudRate()));
        note(DCom->setDataBits(dataBits));
        note(DCom->setStopBits(stopBits));
        note(DCom->setParity(parity));
    } else {
        // The same port: only what changed is set, on the open line, which stays open.
        if (DCom->baudRate() != LinkBaudRate())
            note(DCom->setBaudRate(LinkBaudRate()));
        if (DCom->dataBits() != dataBits)
            note(DCom->setDataBits(dataBits));
        if (DCom->stopBits() != stopBits)
            note(DCom->setStopBits(stopBits));
        if (DCom->parity() != parity)
            note(DCom->setParity(parity));
    }
    DCom->setDtr(entry.DTREnable);
    DCom->setRts(entry.RTSEnable);
    if (!m_lineRefusal.isEmpty())
        StatusBar->showMessage(m_lineRefusal);
    if (!SerialPortOpened) {
        // Closed since the number was set: find the port's node again, it may have moved.
        if (!DCom->isOpen())
            DCom->setPort(entry.Port);
        if (!DCom->open()) {
            m_serialOpenFailed = true;
            reportErrorLater(DCom->lastError());
            return false;
        }
        SerialPortOpened = true;
    }
    return true;
}

void TMainF::UpdateStatusLights()
{
    if (IPConnection)
        DSRState = CTSState = DCDState = TCPConnected;
    if (NoPortSelected)
        DSRState = CTSState = DCDState = false;
    DCDLight->setOn(DCDState);
    CTSLight->setOn(CTSState);
    DSRLight->setOn(DSRState);
}

void TMainF::PortChangeClick(QAction* item)
{
    changeLink([this, item] {
        if (tagOf(item) == -1) {
            // The dialog may change CurrentConnection itself; its result is not looked at.
            execDialog("NewChangeIPF");
        } else {
            Setup.CurrentConnection = tagOf(item);
        }
    });
}

void TMainF::changeLink(const std::function<void()>& change)
{
    const bool sessionShown = MainTabControl->currentWidget() == FerroxPlusTabSheet;
    const int oldIndex = Setup.CurrentConnection;
    const bool oldValid = validCurrentEntry();
    const ConnectStruct oldEntry = oldValid ? Setup.ConnectionTable[oldIndex] : ConnectStruct {};
    // A socket that the server dropped is linked again by a pick of its entry.
    const bool wasDown = !NoPortSelected && IPConnection && !TCPClient->isActive();
    change();
    const int newIndex = Setup.CurrentConnection;
    const bool moved = newIndex != oldIndex || !oldValid || !validCurrentEntry()
        || !sameLine(Setup.ConnectionTable[newIndex], oldEntry);
    if (!sessionShown || (!moved && !wasDown)) {
        UpdateComPortSelection();
        return;
    }
    // The session ends on the link it ran on, which is still open: the old entry stands in for the
    // new one meanwhile, so a rate going back is sent to the old logger at the rate it runs.
    const ConnectStruct newEntry = oldValid ? Setup.ConnectionTable[oldIndex] : ConnectStruct {};
    if (oldValid) {
        Setup.ConnectionTable[oldIndex] = oldEntry;
        Setup.CurrentConnection = oldIndex;
    }
    FerroxTimer->stop();
    ReplyMode = false;
    EndDeviceSession(QStringLiteral("The link was changed before the Ferrox had stored it."));
    DrainSerialOutput();
    // What the user changed in that entry wins over the normal rate the end wrote back into it.
    if (oldValid && !sameLine(newEntry, oldEntry))
        Setup.ConnectionTable[oldIndex] = newEntry;
    Setup.CurrentConnection = newIndex;
    UpdateComPortSelection();
    // A port that has gone has shown the Terminal tab by now: no session then.
    if (MainTabControl->currentWidget() == FerroxPlusTabSheet)
        StartDeviceSession();
}

void TMainF::changeCurrentEntry(const std::function<void(ConnectStruct&)>& change)
{
    if (!validCurrentEntry())
        return;
    ConnectStruct& entry = Setup.ConnectionTable[Setup.CurrentConnection];
    changeLink([&] { change(entry); });
    if (m_lineRefusal.isEmpty() || IPConnection || NoPortSelected)
        return;
    // The line kept what it could not take; the entry and its marks follow the line, and the
    // status bar says why.
    const QString why = m_lineRefusal;
    if (DCom->baudRate() != entry.BaudRate)
        entry.BaudRate = DCom->baudRate();
    if (DCom->dataBits() != serialDataBits(entry.DataBits))
        entry.DataBits = DCom->dataBits();
    if (DCom->stopBits() != serialStopBits(entry.StopBits))
        entry.StopBits = DCom->stopBits();
    if (DCom->parity() != serialParity(entry.Parity))
        entry.Parity = DCom->parity();
    UpdateComPortSelection();
    StatusBar->showMessage(why);
}

void TMainF::Baud4MbpsClick(QAction* item)
{
    changeCurrentEntry([&](ConnectStruct& e) { e.BaudRate = uint32_t(tagOf(item)); });
}

void TMainF::WordLen8BitClick(QAction* item)
{
    changeCurrentEntry([&](ConnectStruct& e) { e.DataBits = tagOf(item); });
}

void TMainF::ParityEvenClick(QAction* item)
{
    changeCurrentEntry([&](ConnectStruct& e) { e.Parity = tagOf(item); });
}

void TMainF::StopBits2Click(QAction* item)
{
    changeCurrentEntry([&](ConnectStruct& e) { e.StopBits = tagOf(item); });
}

void TMainF::DTREnable1Click()
{
    changeCurrentEntry([](ConnectStruct& e) { e.DTREnable = !e.DTREnable; });
}

void TMainF::RTSEnable1Click()
{
    changeCurrentEntry([](ConnectStruct& e) { e.RTSEnable = !e.RTSEnable; });
}

void TMainF::ShowCharactersTypedMenuItemClick()
{
    changeCurrentEntry([](ConnectStruct& e) { e.ShowCharactersTyped = !e.ShowCharactersTyped; });
}

void TMainF::AddLFtoallCRMenuItemClick()
{
    changeCurrentEntry([](ConnectStruct& e) { e.AddLFToSentCR = !e.AddLFToSentCR; });
}

void TMainF::AddLFtoallCRRecMenuItemClick()
{
    changeCurrentEntry([](ConnectStruct& e) { e.AddLFToReceivedCR = !e.AddLFToReceivedCR; });
}

void TMainF::sendBreak(int ms)
{
    if (IPConnection || !validCurrentEntry())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DCom->setBreak(true);
    QCoreApplication::processEvents();
    QThread::msleep(ms);
    QCoreApplication::processEvents();
    DCom->setBreak(false);
    QApplication::restoreOverrideCursor();
}

void TMainF::SendBreak1Click()
{
    sendBreak(ShortBreakMs);
}

void TMainF::SendBreak500ms1Click()
{
    sendBreak(MediumBreakMs);
}

void TMainF::SendBreak1sec1Click()
{
    sendBreak(LongBreakMs);
}

void TMainF::DComCts()
{
    CTSState = IPConnection ? TCPConnected : DCom->cts();
    UpdateStatusLights();
}

void TMainF::DComDsr()
{
    DSRState = IPConnection ? TCPConnected : DCom->dsr();
    UpdateStatusLights();
}

void TMainF::DComRlsd()
{
    DCDState = IPConnection ? TCPConnected : DCom->rlsd();
    UpdateStatusLights();
}

void TMainF::DComHangUp()
{
    // The device behind the open line has gone, if only for a moment (an adapter that browns out, a peer
    // started again), and its node may be back before any look misses it. So the line is let go at once,
    // leaving nothing of ours on the node, and the port counts as gone: the lost-port path runs as for an
    // unplug. The port watch then reports its next look, whatever it shows, and a port present again is
    // reopened with its entry's settings as a replug is.
    const int port = DCom->port();
    DCom->close();
    SerialPortOpened = false;
    // A dialog's polled transfer on this line has lost its peer, as the engine's transfers notice
    // themselves: it ends now as a lost link, not as a time-out after a minute of silence.
    if (UploadF)
        UploadF->linkLost();
    if (DownloadF)
        DownloadF->linkLost();
    MarkComPortGone(port);
    UpdateComPortSelection();
    if (m_deviceWatcher)
        m_deviceWatcher->reportNextLook();
}

bool TMainF::linkUp() const
{
    return IPConnection ? TCPConnected : DCom->isOpen();
}

bool TMainF::linkConnecting() const
{
    return IPConnection && !TCPConnected && TCPClient->isActive();
}

void TMainF::TCPClientConnect()
{
    TCPConnected = true;
    UpdateStatusLights();
}

void TMainF::TCPClientDisconnect()
{
    // A polled transfer has lost its peer: it ends now, not as a time-out after a minute of silence.
    // What arrived before the close decides first (a file whose end came is kept and counts, also for
    // the device session), then the session's own loss handling runs.
    if (UploadF)
        UploadF->linkLost();
    if (DownloadF)
        DownloadF->linkLost();
    deviceLinkLost();
    TCPConnected = false;
    UpdateStatusLights();
}

void TMainF::PutChar(int byte)
{
    const char c = char(byte & 0xFF);
    const bool overSocket = IPConnection || !validCurrentEntry()
        || Setup.ConnectionTable[Setup.CurrentConnection].BaudRate == 0;
    // Only a byte that really went out is logged as sent: a closed port or an unconnected socket
    // takes nothing.
    const bool sent = overSocket ? TCPClient->write(&c, 1) == 1 : DCom->writeByte(c);
    if (sent)
        WriteToLog(1, byte & 0xFF);
}

void TMainF::PutString(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        PutChar(*p);
}
