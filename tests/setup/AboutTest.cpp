// The About box: its texts from the build, the links' underline as the mouse comes and goes, and the
// addresses the links hand to the desktop.
#include "setup/About.h"
#include "../support/TestSupport.h"
#include "../support/UrlRecorder.h"
#include "setup/BuildInfo.h"

#include <QDate>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// "1.01.9" (the project's version) reads "1.01 (Release #9)".
QString expectedVersionText()
{
    // Splitting "1.01.9" at the dots gives "1", "01" and "9". The middle part goes through toInt
    // and back out as two zero-padded digits, so "01" stays "01" and a minor part of "5" would
    // print as "05".
    const QStringList parts = QString::fromLatin1(CORVANITE_PROJECT_VERSION).split('.');
    // Any other shape yields an empty string. The version test asserts on that first, so a
    // malformed project version fails with its own message instead of an odd text mismatch.
    if (parts.size() != 3)
        return QString();
    return QStringLiteral("%1.%2 (Release #%3)")
        .arg(parts[0])
        .arg(parts[1].toInt(), 2, 10, QChar('0'))
        .arg(parts[2]);
}

// Each test gets a fresh About box as a member: it is built before the test body and destroyed
// after it, so hover state and dialog results never carry between tests.
class AboutBoxTest : public ::testing::Test {
protected:
    void enter(QWidget* w)
    {
        // sendEvent delivers the event synchronously to the widget itself. The underline state can
        // therefore be checked on the very next line, without an event loop or a real mouse
        // position.
        QEvent e(QEvent::Enter);
        QCoreApplication::sendEvent(w, &e);
    }
    void leave(QWidget* w)
    {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(w, &e);
    }

    TAboutBox m_box;
};

TEST_F(AboutBoxTest, ShowsTheNameVersionAndBuildDate)
{
    m_box.show();
    EXPECT_EQ(m_box.objectName(), "AboutBox");
    EXPECT_EQ(m_box.windowTitle(), "About Corvanite");
    EXPECT_EQ(m_box.ProductName->text(), "Corvanite Program");
    EXPECT_TRUE(m_box.ProductName->font().bold());
    EXPECT_EQ(m_box.Version->text(), "Version :");
    EXPECT_EQ(m_box.Label2->text(), "Date :");
    ASSERT_FALSE(expectedVersionText().isEmpty()) << "the project's version should be major.minor.release";
    EXPECT_EQ(m_box.Label1->text(), expectedVersionText());
    // VersionText takes major and minor as one number whose last two digits are the minor: 101
    // prints as 1.01 and 210 as 2.10.
    EXPECT_EQ(VersionText(101, 9), "1.01 (Release #9)");
    EXPECT_EQ(VersionText(210, 12), "2.10 (Release #12)");

    // The date label must read as two-digit month, two-digit day and four-digit year. If it fails
    // to parse, the test stops and prints the label's text.
    const QDate built = QDate::fromString(m_box.Label3->text(), "MM/dd/yyyy");
    ASSERT_TRUE(built.isValid()) << m_box.Label3->text().toStdString();
    // Today is taken in UTC. The build date must fall after the same day two years back and no
    // later than today.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    EXPECT_LE(built, today) << "the build date cannot lie ahead";
    EXPECT_GT(built, today.addYears(-2)) << "the build date should be the build's";

    for (QLabel* value : { m_box.Label1, m_box.Label3 })
        EXPECT_EQ(value->palette().color(QPalette::WindowText), QColor(0, 0, 128))
            << value->objectName().toStdString();
    // The casts give both pointers one type, QLabel*, so the braced list can deduce a single
    // element type.
    for (QLabel* link : { static_cast<QLabel*>(m_box.Label4), static_cast<QLabel*>(m_box.Label5) })
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue))
            << link->objectName().toStdString();
    EXPECT_TRUE(m_box.OKButton->isDefault());
    EXPECT_FALSE(m_box.ProgramIcon->pixmap().isNull());
}

TEST_F(AboutBoxTest, LinksAreUnderlinedOnlyWhileTheMouseIsOverThem)
{
    m_box.show();
    for (TLinkLabel* link : { m_box.Label4, m_box.Label5 }) {
        EXPECT_FALSE(link->isUnderlined()) << link->objectName().toStdString();
        enter(link);
        EXPECT_TRUE(link->isUnderlined()) << link->objectName().toStdString();
        leave(link);
        EXPECT_FALSE(link->isUnderlined()) << link->objectName().toStdString();
    }
    // The box closes while the mouse is over a link: no leave comes, and the next showing starts plain.
    enter(m_box.Label4);
    // Both links are entered and neither is left before OK is pressed. Reopening must still show
    // both plain, so no leave event is needed to clear the underline.
    enter(m_box.Label5);
    QTest::mouseClick(m_box.OKButton, Qt::LeftButton);
    EXPECT_FALSE(m_box.isVisible());
    // Pressing OK hides the box with Accepted as its result.
    EXPECT_EQ(m_box.result(), QDialog::Accepted);
    m_box.show();
    EXPECT_FALSE(m_box.Label4->isUnderlined());
    EXPECT_FALSE(m_box.Label5->isUnderlined());
}

TEST_F(AboutBoxTest, LinksOpenTheWebPageAndANewMailToSupport)
{
    // The recorder stands in for the desktop for the two schemes the links use. Its urls list
    // keeps them in the order the clicks produced them.
    UrlRecorder desktop({ "https", "mailto" });
    m_box.show();
    QTest::mouseClick(m_box.Label4, Qt::LeftButton);
    QTest::mouseClick(m_box.Label5, Qt::LeftButton);
    // A press that ends outside the link is no click.
    QTest::mousePress(m_box.Label4, Qt::LeftButton);
    // The release point (-5, -5) lies outside the label, so this press-release pair must not add a
    // third URL.
    QTest::mouseRelease(m_box.Label4, Qt::LeftButton, {}, QPoint(-5, -5));
    ASSERT_EQ(desktop.urls.size(), 2);
    EXPECT_EQ(desktop.urls[0], QUrl(TAboutBox::WebAddress));
    EXPECT_EQ(desktop.urls[1], QUrl("mailto:" + TAboutBox::SupportAddress));
    // The addresses stay in a reserved domain until the maker names real ones.
    EXPECT_TRUE(QUrl(TAboutBox::WebAddress).host().endsWith(".example"));
    EXPECT_TRUE(TAboutBox::SupportAddress.endsWith(".example"));
    // The web link shows only the host of its address, while the mail link shows the full support
    // address.
    EXPECT_EQ(m_box.Label4->text(), QUrl(TAboutBox::WebAddress).host());
    EXPECT_EQ(m_box.Label5->text(), TAboutBox::SupportAddress);
}

} // namespace
