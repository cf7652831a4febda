// The IP-link dialog driven as a user drives it: every way of closing it, the list and Delete, and,
// with the main window, linking a new loopback entry and deleting the linked one.
#include "setup/NewChangeIP.h"
#include "../support/TestSupport.h"
#include "ConnectionEntries.h"
#include "main/Main.h"
#include "setup/IPLinks.h"
#include "setup/Setup.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs the event loop in 20 ms slices until done() holds or ms pass. It reports nothing, so
// callers check the state themselves afterwards.
void waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs `act` once the modal dialog is up; a dialog that `act` leaves open is hidden after a while
// (the test then fails) instead of hanging the run.
void whileShown(TNewChangeIPF*& dialog, std::function<void(TNewChangeIPF&)> act)
{
    // A zero-delay timer fires only once exec() runs the event loop, so act sees the dialog
    // showing. The pointer is captured by reference and read when the timer fires. An ASSERT
    // failing here returns only from this lambda.
    QTimer::singleShot(0, [&dialog, act] {
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible()) << "the dialog should be showing";
        act(*dialog);
    });
    // Hiding the dialog ends exec(), so a row that leaves it open fails instead of hanging the
    // run.
    QTimer::singleShot(10000, [&dialog] {
        if (dialog && dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was still open";
            dialog->hide();
        }
    });
}

enum class Close { Enter, LinkButton, ApplyButton, CancelButton, TitleBar, Escape };

struct CloseCase {
    const char* what;
    const char* typed;
    Close how;
    bool applied; // "Lab (127.0.0.2:5000)" is in the table afterwards
    bool linked; // and it is the current entry
    int result; // exec()'s result
    bool message; // an error box was shown
    bool fullTable = false;
};

const char* const LabText = "Lab 127.0.0.2:5000";

// Enter and Link answer 1 and link the entry. Apply & Close and the title bar apply but answer
// Rejected. Cancel and Esc apply nothing and never check the text. A blank text is no error: Link
// still answers 1 and changes nothing.
const CloseCase CloseCases[] = {
    { "Enter in the entry box applies and links", LabText, Close::Enter, true, true, 1, false },
    { "Apply && Link! applies and links", LabText, Close::LinkButton, true, true, 1, false },
    { "Apply && Close applies only", LabText, Close::ApplyButton, true, false, QDialog::Rejected, false },
    { "the title bar's close applies only", LabText, Close::TitleBar, true, false, QDialog::Rejected, false },
    { "Cancel applies nothing", LabText, Close::CancelButton, false, false, QDialog::Rejected, false },
    { "Esc applies nothing", LabText, Close::Escape, false, false, QDialog::Rejected, false },
    { "Cancel does not judge the text", "127.0.0.2:0", Close::CancelButton, false, false, QDialog::Rejected,
        false },
    { "an invalid text with Link shows the error", "127.0.0.2:0", Close::LinkButton, false, false,
        QDialog::Rejected, true },
    { "an invalid text by the title bar shows the error", "4294967306.0.0.1:80", Close::TitleBar, false,
        false, QDialog::Rejected, true },
    { "blanks with Link apply nothing and still answer OK", "   ", Close::LinkButton, false, false, 1,
        false },
    { "a full table refuses the new entry", LabText, Close::LinkButton, false, false, QDialog::Rejected, true,
        true },
};

class NewChangeIPCloseTest : public ::testing::TestWithParam<CloseCase> {
protected:
    void SetUp() override
    {
        ::Setup = SetupStruct();
        // The global NewChangeIPF points at the fixture's dialog. The hook records each error box
        // as a "title|text" string instead of showing it.
        m_dialog = std::make_unique<TNewChangeIPF>();
        NewChangeIPF = m_dialog.get();
        NewChangeIPF->setMessageHook(
            [this](const QString& title, const QString& text) { m_messages << title + "|" + text; });
    }
    void TearDown() override { m_dialog.reset(); }

    std::unique_ptr<TNewChangeIPF> m_dialog;
    QStringList m_messages;
};

TEST_P(NewChangeIPCloseTest, AppliesOnEveryCloseButCancel)
{
    const CloseCase& c = GetParam();
    // The full-table row fills all MaxConnections slots. The others hold the serial entry and one
    // IP entry.
    const int count = c.fullTable ? MaxConnections : 2;
    std::vector<ConnectStruct> table = { serialEntry(1, "COM1") };
    for (int i = 1; i < count; ++i)
        table.push_back(ipEntry("127.0.0.1", 3333 + i, QString::asprintf("Home %i", i)));
    useTable(table, 1);
    // Flags left from an earlier showing are cleared when it is shown again.
    NewChangeIPF->Cancelled = NewChangeIPF->LinkRequested = true;

    whileShown(NewChangeIPF, [&c](TNewChangeIPF& d) {
        QLineEdit* edit = d.IPAndPortCombo->lineEdit();
        // Typing through the line edit sends the text through the same path as a user's
        // keystrokes.
        QTest::keyClicks(edit, c.typed);
        switch (c.how) {
        case Close::Enter:
            QTest::keyClick(edit, Qt::Key_Return);
            break;
        case Close::LinkButton:
            QTest::mouseClick(d.LinkButton, Qt::LeftButton);
            break;
        case Close::ApplyButton:
            QTest::mouseClick(d.ApplyAndCloseButton, Qt::LeftButton);
            break;
        case Close::CancelButton:
            QTest::mouseClick(d.CancelButton, Qt::LeftButton);
            break;
        case Close::TitleBar:
            // Closing through the window handle acts like the title bar's close button.
            d.windowHandle()->close();
            break;
        case Close::Escape:
            QTest::keyClick(edit, Qt::Key_Escape);
            break;
        }
    });
    // exec() blocks until the dialog closes, and the timers set by whileShown run inside it.
    const int result = NewChangeIPF->exec();

    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_FALSE(NewChangeIPF->isVisible()) << c.what;
    int lab = -1;
    for (int i = 0; i < ::Setup.ConnectionCount; ++i)
        if (::Setup.ConnectionTable[i].DisplayName == "Lab (127.0.0.2:5000)")
            lab = i;
    EXPECT_EQ(lab >= 0, c.applied) << c.what;
    EXPECT_EQ(::Setup.ConnectionCount, count + (c.applied ? 1 : 0)) << c.what;
    // An unlinked close leaves the current entry at 1.
    EXPECT_EQ(::Setup.CurrentConnection, c.linked ? lab : 1) << c.what;
    // ASSERT, so the message below is only read when one was recorded.
    ASSERT_EQ(m_messages.size(), c.message ? 1 : 0) << c.what << ": " << m_messages.join("; ").toStdString();
    if (c.message) {
        const QString expected = c.fullTable ? IPTableFullText() : IPAddressErrorText(c.typed);
        EXPECT_EQ(m_messages[0], "CORVANITE IP ADDRESS ERROR|" + expected) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Closes, NewChangeIPCloseTest, ::testing::ValuesIn(CloseCases));

TEST_F(NewChangeIPCloseTest, ListsTheIPEntriesAndDeletesTheChosenOneWhileStayingOpen)
{
    useTable({ serialEntry(1, "COM1"), ipEntry("127.0.0.1", 3333, "zed (127.0.0.1:3333)"),
                 ipEntry("127.0.0.3", 80, "Alpha (127.0.0.3:80)") },
        2);
    QStringList shown;
    QStringList afterDelete;
    bool openAfterDelete = false;
    QString textAfterDelete = "?";

    // The list is sorted, so "Alpha" comes first. After Delete, the list is rebuilt without the
    // entry and the edit text is cleared while the dialog stays open. Cancel afterwards does not
    // restore the entry.
    whileShown(NewChangeIPF, [&](TNewChangeIPF& d) {
        for (int i = 0; i < d.IPAndPortCombo->count(); ++i)
            shown << d.IPAndPortCombo->itemText(i);
        d.IPAndPortCombo->setCurrentIndex(d.IPAndPortCombo->findText("Alpha (127.0.0.3:80)"));
        QTest::mouseClick(d.DeleteButton, Qt::LeftButton);
        for (int i = 0; i < d.IPAndPortCombo->count(); ++i)
            afterDelete << d.IPAndPortCombo->itemText(i);
        openAfterDelete = d.isVisible();
        textAfterDelete = d.IPAndPortCombo->currentText();
        QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    });
    NewChangeIPF->exec();

    EXPECT_EQ(shown, QStringList({ "Alpha (127.0.0.3:80)", "zed (127.0.0.1:3333)" }));
    EXPECT_EQ(afterDelete, QStringList({ "zed (127.0.0.1:3333)" }));
    EXPECT_TRUE(openAfterDelete);
    EXPECT_EQ(textAfterDelete, QString());
    EXPECT_TRUE(::Setup.ConnectionTable[2].isFreeSlot()) << "Cancel does not undo a Delete";
    EXPECT_EQ(::Setup.ConnectionCount, 3);
    // The current index still points at the freed slot; choosing another entry is left to the main
    // window.
    EXPECT_EQ(::Setup.CurrentConnection, 2) << "the dialog leaves the fallback to the main window";
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(NewChangeIPCloseTest, EntryBoxTakesAtMostTheLongestTextAndEnterAddsNoListLine)
{
    ::Setup.ConnectionCount = 0;
    int lines = -1;
    int typedLength = -1;
    whileShown(NewChangeIPF, [&](TNewChangeIPF& d) {
        QLineEdit* edit = d.IPAndPortCombo->lineEdit();
        // insert() is still cut to the line edit's maximum length, so 499 'A's remain and the
        // address is lost.
        edit->insert(QString(600, 'A') + " 127.0.0.2:5000");
        typedLength = int(edit->text().size());
        // An editable QComboBox normally adds the text as an item on Return; a count of 0 shows
        // the dialog prevents that.
        QTest::keyClick(edit, Qt::Key_Return);
        lines = d.IPAndPortCombo->count();
    });
    NewChangeIPF->exec();
    EXPECT_EQ(typedLength, MaxIPEntryTextLength);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(::Setup.ConnectionCount, 0);
    EXPECT_EQ(m_messages.size(), 1) << "a cut text is not an address";
}

// The dialog as the main window's Port menu shows it, against loopback servers only.
class NewChangeIPMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick free loopback ports. The first is seeded into the settings
        // as the linked entry; the second serves the entry typed below.
        ASSERT_TRUE(m_first.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(m_second.listen(QHostAddress::LocalHost, 0));
        ::Setup = SetupStruct();
        ::Setup.DataDirectory = m_folder.dataDirectory();
        m_folder.seedLoopbackIni(m_first.serverPort());
        m_window = std::make_unique<TMainF>();
        MainF = m_window.get();
        m_window->setErrorReport([](const QString& text) { ADD_FAILURE() << text.toStdString(); });
        // Parented to the main window so it is destroyed with it. TearDown then expects the global
        // pointer to have been cleared.
        NewChangeIPF = new TNewChangeIPF(m_window.get());
        // Any error box fails the test.
        NewChangeIPF->setMessageHook([](const QString&, const QString& text) {
            ADD_FAILURE() << "error box: " << text.toStdString();
        });
        m_window->UpdateComPortSelection();
        // Updating the port selection opens the seeded entry, so the first server sees a
        // connection.
        ASSERT_TRUE(m_first.waitForNewConnection(5000)) << "the seeded loopback entry should link";
    }

    void TearDown() override
    {
        m_window.reset();
        MainF = nullptr;
        EXPECT_EQ(NewChangeIPF, nullptr) << "the dialog goes with the main window";
    }

    // Lists the visible, non-separator Port menu items, with checked ones prefixed by "*", so a
    // test can see which entry is current.
    QStringList visiblePortMenu() const
    {
        QStringList out;
        for (QAction* a : m_window->PortMenu->actions())
            if (a->isVisible() && !a->isSeparator())
                out << (a->isChecked() ? "*" : "") + a->text();
        return out;
    }

    QTcpServer m_first;
    QTcpServer m_second;
    testsupport::DataFolder m_folder;
    std::unique_ptr<TMainF> m_window;
};

TEST_F(NewChangeIPMainWindowTest, LinksATypedEntryAndFallsBackWhenTheLinkedEntryIsDeleted)
{
    const int port = m_second.serverPort();
    const QString lab = QString("Lab (127.0.0.1:%1)").arg(port);
    whileShown(NewChangeIPF, [port](TNewChangeIPF& d) {
        QTest::keyClicks(d.IPAndPortCombo->lineEdit(), QString("Lab 127.0.0.1:%1").arg(port));
        QTest::keyClick(d.IPAndPortCombo->lineEdit(), Qt::Key_Return);
    });
    // Triggering the menu item shows the dialog modally, and the queued timer acts inside it.
    m_window->NewIPMenuItem->trigger();

    // The seeded entry is index 0, so the typed entry lands at 1 and becomes current.
    ASSERT_EQ(::Setup.ConnectionCount, 2);
    EXPECT_EQ(::Setup.CurrentConnection, 1);
    EXPECT_EQ(::Setup.ConnectionTable[1].DisplayName, lab);
    ASSERT_TRUE(m_second.waitForNewConnection(5000)) << "the linked entry should be opened";
    // The accepted socket is kept so its state can be watched after the delete.
    std::unique_ptr<QTcpSocket> peer(m_second.nextPendingConnection());
    EXPECT_EQ(m_window->LinkDescriptor, QString(" IP=127.0.0.1:%1").arg(port));
    EXPECT_TRUE(visiblePortMenu().contains("*" + lab)) << visiblePortMenu().join(" | ").toStdString();

    // Deleting the linked entry leaves no link on the freed slot: with no serial port present,
    // the program has no port.
    whileShown(NewChangeIPF, [&lab](TNewChangeIPF& d) {
        d.IPAndPortCombo->setCurrentIndex(d.IPAndPortCombo->findText(lab));
        QTest::mouseClick(d.DeleteButton, Qt::LeftButton);
        QTest::mouseClick(d.CancelButton, Qt::LeftButton);
    });
    m_window->NewIPMenuItem->trigger();

    EXPECT_TRUE(::Setup.ConnectionTable[1].isFreeSlot());
    EXPECT_TRUE(m_window->NoPortSelected);
    EXPECT_FALSE(m_window->IPConnection);
    EXPECT_EQ(m_window->LinkDescriptor, QString("(Unconnected)"));
    EXPECT_FALSE(visiblePortMenu().join(" | ").contains(lab));
    // waitForReadyRead drives the socket between checks; the loop stops once it is unconnected or
    // data arrives.
    waitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState || peer->waitForReadyRead(10); });
    EXPECT_EQ(peer->state(), QAbstractSocket::UnconnectedState)
        << "the deleted entry's connection should close";

    // The freed slot takes the next new entry and its menu item.
    whileShown(NewChangeIPF, [port](TNewChangeIPF& d) {
        QTest::keyClicks(d.IPAndPortCombo->lineEdit(), QString("Again 127.0.0.1:%1").arg(port));
        QTest::mouseClick(d.ApplyAndCloseButton, Qt::LeftButton);
    });
    // Apply & Close fills the freed slot 1 without linking, so the count stays 2.
    m_window->NewIPMenuItem->trigger();
    EXPECT_EQ(::Setup.ConnectionCount, 2);
    EXPECT_EQ(::Setup.ConnectionTable[1].DisplayName, QString("Again (127.0.0.1:%1)").arg(port));
    // Exactly one action named "IPSelect1" shows the slot's old menu item was reused rather than a
    // second one added.
    EXPECT_EQ(m_window->findChildren<QAction*>("IPSelect1").size(), 1) << "one Port menu item for the slot";
    EXPECT_TRUE(visiblePortMenu().join(" | ").contains(QString("Again (127.0.0.1:%1)").arg(port)))
        << visiblePortMenu().join(" | ").toStdString();
}

} // namespace
