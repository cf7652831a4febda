// The folder preferences dialog: what each way of closing stores, and the folders it refuses.
#include "setup/Preferences.h"
#include "../support/TestSupport.h"
#include "Unprivileged.h"
#include "setup/Setup.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Three folder paths as ::Setup keeps them; an empty string means the folder's default is in use,
// which is why setUserFolders({}) in SetUp clears all three.
struct Folders {
    QString log;
    QString upload;
    QString download;
};

// Reads the three user folders back from the global ::Setup record, so a test can see what the
// dialog stored once exec() has returned.
Folders userFolders()
{
    return { ::Setup.LogDirectory, ::Setup.UploadDirectory, ::Setup.DownloadDirectory };
}

// The five ways run() can end the dialog; the store cases expect OK, Enter and TitleBar to give
// Accepted, and Cancel and Escape to give Rejected.
enum class Close { OK, Cancel, TitleBar, Escape, Enter };

class PreferencesTest : public ::testing::Test {
protected:
    // Runs before each test. It builds the folders the cases type, points the defaults into the
    // temporary folder and clears the user's choices, so no test depends on the ::Setup another
    // test left.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Both "Logs" and "LOGS" are made so the letter-case case types a folder that exists, not
        // one refused as missing; mkdir's result is not checked.
        for (const char* sub : { "Logs", "Transfer", "Mine", "Other", "LOGS" })
            QDir(m_dir.path()).mkdir(sub);
        ::Setup.DefaultLogDirectory = path("Logs");
        ::Setup.TransferDirectory = path("Transfer");
        ::Setup.DefaultDownloadDirectory = ::Setup.TransferDirectory;
        // With the defaults set, emptying the user folders makes the upload and download boxes
        // show the Transfer folder, because the download default was just set to the transfer
        // folder; the first test expects exactly that.
        setUserFolders({});
        // The hook takes the place of the dialog's message box. Each message is kept as
        // "title|text", and the refusal test checks it by prefix; an empty list means no message
        // was raised.
        m_dialog.setMessageHook(
            [this](const QString& title, const QString& text) { m_messages << title + "|" + text; });
    }

    // Absolute path of a subfolder of the temporary folder; for example, "Mine" gives m_dir.path()
    // + "/Mine".
    QString path(const QString& sub) const { return m_dir.path() + "/" + sub; }
    // Writes all three user folders at once, so passing {} resets each to empty, the stored form
    // of a default.
    static void setUserFolders(const Folders& f)
    {
        ::Setup.LogDirectory = f.log;
        ::Setup.UploadDirectory = f.upload;
        ::Setup.DownloadDirectory = f.download;
    }

    // Shows the dialog, lets `edit` change the boxes, closes it the given way; the exec() result.
    int run(const std::function<void()>& edit, Close how)
    {
        int result = -2;
        // A zero-time single shot fires only after exec() below starts its event loop, so the
        // edits and clicks reach the shown dialog. The references captured by [&] stay valid
        // because the lambda runs before run() returns.
        QTimer::singleShot(0, &m_dialog, [&] {
            edit();
            switch (how) {
            case Close::OK:
                QTest::mouseClick(m_dialog.OKButton, Qt::LeftButton);
                break;
            case Close::Cancel:
                QTest::mouseClick(m_dialog.CancelButton, Qt::LeftButton);
                break;
            case Close::TitleBar:
                // close() is used for the title bar's close button; the store cases expect it to
                // store and accept, like OK.
                m_dialog.close();
                break;
            case Close::Escape:
                QTest::keyClick(&m_dialog, Qt::Key_Escape);
                break;
            case Close::Enter:
                // Return is sent to the log box's line edit, not to the dialog; the "Enter is OK"
                // case expects a Return typed in a box to close the dialog as OK does.
                QTest::keyClick(m_dialog.LogDirectoryEdit->Edit, Qt::Key_Return);
                break;
            }
            // A refused folder keeps the dialog open: leave it by Cancel so exec() returns.
            if (m_dialog.isVisible()) {
                // Records that the chosen close did not end the dialog; the store test expects
                // false and the refusal test expects true.
                m_stayedOpen = true;
                QTest::mouseClick(m_dialog.CancelButton, Qt::LeftButton);
            }
        });
        // exec() blocks in its own loop until the dialog closes and returns QDialog::Accepted or
        // QDialog::Rejected; it always overwrites the -2 set above.
        result = m_dialog.exec();
        return result;
    }

    // Declared before m_dialog, so the dialog is destroyed first and the temporary folder outlives
    // it.
    QTemporaryDir m_dir;
    // Built with the fixture, before SetUp and the test body set ::Setup, so the expected box
    // texts rely on the dialog reading the folders when it is shown.
    TPreferencesF m_dialog;
    QStringList m_messages;
    bool m_stayedOpen = false;
};

// Only the log folder is chosen, so the empty upload and download folders must show as their
// default path, not as empty boxes.
TEST_F(PreferencesTest, ShowsTheUsersFoldersOrTheDefaults)
{
    setUserFolders({ path("Mine"), QString(), QString() });
    QStringList shown;
    run(
        [&] {
            shown << m_dialog.LogDirectoryEdit->text() << m_dialog.UploadDirectoryEdit->text()
                  << m_dialog.DownloadDirectoryEdit->text();
        },
        Close::Cancel);
    EXPECT_EQ(shown, QStringList({ path("Mine"), path("Transfer"), path("Transfer") }));
    EXPECT_EQ(m_dialog.windowTitle(), "Corvanite Preferences");
    EXPECT_EQ(m_dialog.objectName(), "PreferencesF");
}

struct StoreCase {
    const char* name;
    Folders before; // relative to the test folder; empty for the default
    const char* box; // "log", "upload" or "download", or nullptr to change nothing
    const char* typed; // relative to the test folder, or "" to clear the box
    Close how;
    Folders after;
    int result;
};

class PreferencesStoreTest : public PreferencesTest, public ::testing::WithParamInterface<StoreCase> { };

TEST_P(PreferencesStoreTest, StoresOnEveryCloseButCancel)
{
    const StoreCase& c = GetParam();
    // Turns a case's relative folder into an absolute one and keeps "" as an empty QString, the
    // stored form of a default; for example, "Mine" becomes path("Mine").
    auto abs = [this](const QString& f) { return f.isEmpty() ? QString() : path(f); };
    setUserFolders({ abs(c.before.log), abs(c.before.upload), abs(c.before.download) });
    const int result = run(
        [&] {
            // Cases with no box close the dialog untouched.
            if (!c.box)
                return;
            TDirectoryEdit* edit = QString(c.box) == "log" ? m_dialog.LogDirectoryEdit
                : QString(c.box) == "upload"               ? m_dialog.UploadDirectoryEdit
                                                           : m_dialog.DownloadDirectoryEdit;
            // The box is emptied first so the typed text replaces the old folder instead of being
            // appended; with typed "", the box stays empty, which asks for the default.
            edit->Edit->clear();
            if (*c.typed)
                QTest::keyClicks(edit->Edit, path(c.typed));
        },
        c.how);
    const Folders now = userFolders();
    EXPECT_EQ(now.log, abs(c.after.log)) << c.name;
    EXPECT_EQ(now.upload, abs(c.after.upload)) << c.name;
    EXPECT_EQ(now.download, abs(c.after.download)) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    // No case here types a refused folder, so none may keep the dialog open or raise a message.
    EXPECT_FALSE(m_stayedOpen) << c.name;
    EXPECT_TRUE(m_messages.isEmpty()) << c.name << ": " << m_messages.join("\n").toStdString();
}

// Worked rows: "Transfer" typed into the upload box equals the default, so upload is stored as "";
// "LOGS" is not the default "Logs", so it is stored as typed; Cancel and Escape keep the "Mine"
// log folder and return Rejected.
INSTANTIATE_TEST_SUITE_P(Closes, PreferencesStoreTest,
    ::testing::Values(
        StoreCase { "defaults shown, OK at once", {}, nullptr, "", Close::OK, {}, QDialog::Accepted },
        StoreCase { "a cleared box returns to the default", { "Mine", "Mine", "Mine" }, "log", "", Close::OK,
            { "", "Mine", "Mine" }, QDialog::Accepted },
        StoreCase { "the default typed again", { "", "Mine", "" }, "upload", "Transfer", Close::OK,
            { "", "", "" }, QDialog::Accepted },
        StoreCase { "the default in other letter case is a folder of its own", {}, "log", "LOGS", Close::OK,
            { "LOGS", "", "" }, QDialog::Accepted },
        StoreCase { "a new download folder", {}, "download", "Other", Close::OK, { "", "", "Other" },
            QDialog::Accepted },
        StoreCase { "Enter is OK", {}, "log", "Other", Close::Enter, { "Other", "", "" }, QDialog::Accepted },
        StoreCase { "the title bar's close stores", {}, "upload", "Other", Close::TitleBar,
            { "", "Other", "" }, QDialog::Accepted },
        StoreCase { "Cancel stores nothing", { "Mine", "", "" }, "log", "Other", Close::Cancel,
            { "Mine", "", "" }, QDialog::Rejected },
        StoreCase { "Esc is Cancel", { "Mine", "", "" }, "log", "", Close::Escape, { "Mine", "", "" },
            QDialog::Rejected }),
    testsupport::CaseName());

// One refused log folder: make builds it under the root folder it is given, and why is the reason
// the message must contain.
struct RefusedCase {
    const char* name;
    std::function<QString(const QString& root)> make; // makes the bad folder, returns the text typed
    const char* why;
};

class PreferencesRefusalTest : public PreferencesTest, public ::testing::WithParamInterface<RefusedCase> { };

TEST_P(PreferencesRefusalTest, ABadNewFolderIsRefusedInWordsAndNothingIsStored)
{
    const RefusedCase& c = GetParam();
    // An existing log folder is chosen first, so the message can name it as what Cancel keeps.
    setUserFolders({ path("Mine"), QString(), QString() });
    const QString typed = c.make(m_dir.path());
    const int result = run(
        [&] {
            m_dialog.UploadDirectoryEdit->setText(path("Other")); // a good change beside the bad one
            m_dialog.LogDirectoryEdit->setText(typed);
        },
        Close::OK);
    // OK is refused, so run() leaves by Cancel, which is why exec() returns Rejected.
    EXPECT_TRUE(m_stayedOpen) << c.name << ": the dialog should stay open on a refused folder";
    EXPECT_EQ(result, QDialog::Rejected) << c.name;
    const Folders now = userFolders();
    EXPECT_EQ(now.log, path("Mine")) << c.name << ": the old log folder should stay";
    EXPECT_EQ(now.upload, QString()) << c.name << ": nothing is stored while a folder is refused";
    // Exactly one message is raised: the good upload change beside the bad folder raises none.
    ASSERT_EQ(m_messages.size(), 1) << c.name;
    const QString& text = m_messages.first();
    // Hook form "title|text": the dialog's title, then the refused box's label before its reason.
    EXPECT_TRUE(text.startsWith("Corvanite Preferences|Log File Directory: ")) << text.toStdString();
    EXPECT_TRUE(text.contains(c.why)) << c.name << ": expected \"" << c.why << "\" in " << text.toStdString();
    EXPECT_TRUE(text.contains("Cancel to keep \"" + path("Mine") + "\"")) << text.toStdString();
    // The write test's probe files are dot files, hence QDir::Hidden; for the missing folder,
    // listing a folder that does not exist is empty too.
    EXPECT_TRUE(QDir(typed).entryList({ ".corvanite-probe*" }, QDir::Files | QDir::Hidden).isEmpty())
        << "the write test leaves nothing";
}

// The relative "Logs" is refused although a Logs folder exists in the test folder; only a full
// path is taken.
INSTANTIATE_TEST_SUITE_P(Folders, PreferencesRefusalTest,
    ::testing::Values(RefusedCase { "missing folder", [](const QString& root) { return root + "/Nowhere"; },
                          "does not exist" },
        RefusedCase { "a file, not a folder",
            [](const QString& root) {
                // A plain file is made at the path that is typed as the folder.
                testsupport::writeFile(root + "/afile", "x");
                return root + "/afile";
            },
            "is not a folder" },
        RefusedCase {
            "a relative path", [](const QString&) { return QStringLiteral("Logs"); }, "is not a full path" },
        // Not even root may make a file there.
        RefusedCase { "a folder that cannot be written",
            [](const QString&) { return QStringLiteral("/proc"); }, "cannot be written" }),
    testsupport::CaseName());

// The stored log folder no longer exists, yet the unchanged box neither raises a message nor stops
// OK, and the old path is stored again.
TEST_F(PreferencesTest, AStoredFolderThatHasGoneIsKeptWhenNotChanged)
{
    // Loaded from the settings file; the dialog does not force the user to mend a folder they did not touch.
    setUserFolders({ path("Gone"), QString(), QString() });
    EXPECT_EQ(run([] {}, Close::OK), QDialog::Accepted);
    EXPECT_EQ(::Setup.LogDirectory, path("Gone"));
    EXPECT_TRUE(m_messages.isEmpty());
}

// FolderRefusal returns an empty string for a usable folder and a reason otherwise.
TEST(FolderRefusals, AWritableFolderIsTakenAndTheWriteTestRunsAsTheUser)
{
    QTemporaryDir dir;
    // A fresh temporary folder, writable by the user running the test, is taken.
    EXPECT_EQ(FolderRefusal(dir.path()), QString());
    // Root may write anywhere; an ordinary user may not write into root's folder.
    QDir(dir.path()).mkdir("RootOnly");
    ::chmod(QFile::encodeName(dir.path() + "/RootOnly").constData(), 0755);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    // While user lives, the check runs with an ordinary user's rights, and 0755 on RootOnly lets
    // only its owner write there. The 0755 on the temporary folder lets that user enter it to
    // reach RootOnly.
    Unprivileged user;
    EXPECT_TRUE(FolderRefusal(dir.path() + "/RootOnly").contains("cannot be written"));
}

} // namespace
