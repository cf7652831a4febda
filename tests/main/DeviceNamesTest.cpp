// Logger names with bytes beyond ASCII between the logger simulator and the computer folder, over the
// pseudo-terminal and over TCP: moved to the computer they keep their characters (and two names that
// differ only there stay two files), moved back they arrive as the very bytes they left as, and a
// computer name the logger's code page cannot hold is refused before anything is sent.
#include "MainDeviceFixture.h"
#include "device/EditFile.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <filesystem>
#include <string>

namespace {

// Two logger names that differ only in a Latin-1 letter: "Grüße.txt" and "Größe.txt".
const QByteArray Gruesse = "Gr\xfc\xdf"
                           "e.txt";
const QByteArray Groesse = "Gr\xf6\xdf"
                           "e.txt";
// The same names as the user reads them.
const QString GruesseText = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                          "e.txt");
const QString GroesseText = QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                          "e.txt");

// A path under the simulator's folder by its bytes: the names are not UTF-8, whatever the locale.
std::filesystem::path bytePath(const QString& root, const QByteArray& name)
{
    return std::filesystem::path(std::string(QFile::encodeName(root) + "/" + name));
}

QByteArray readBytes(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "(missing)";
    QByteArray out;
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        out.append(buffer, qsizetype(n));
    std::fclose(file);
    return out;
}

void writeBytes(const std::filesystem::path& path, const QByteArray& data)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(data.constData(), 1, size_t(data.size()), file);
    std::fclose(file);
}

// "name=content" of each file of a computer folder, names as the computer shows them.
QStringList computerFiles(const QString& folder)
{
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        out << name + "=" + QString::fromLatin1(testsupport::readFile(folder + "/" + name));
    return out;
}

class DeviceNamesTest : public MainDeviceTest, public ::testing::WithParamInterface<bool> {
protected:
    void showComputerFolder(const QString& folder)
    {
        m_window->PC_DirectoryEdit->setText(folder);
        m_window->PC_DirectoryEditKeyDown(Qt::Key_Return);
    }
    void dumpTranscriptOnFailure()
    {
        if (HasFailure())
            std::fprintf(
                stderr, "%s\n", testsupport::readFile(m_sim.transcriptPath()).right(3000).constData());
    }
};

TEST_P(DeviceNamesTest, Latin1NamesRoundTripByteForByte)
{
    const bool serial = GetParam();
    QDir().mkpath(m_sim.root());
    writeBytes(bytePath(m_sim.root(), Gruesse), "gruesse");
    writeBytes(bytePath(m_sim.root(), Groesse), "groesse");
    ASSERT_TRUE(startSim({}));
    startWindow(serial);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    const QStringList listed = gridTexts(w.FX_FileGrid);
    ASSERT_TRUE(listed.contains(GruesseText) && listed.contains(GroesseText)) << listed.join("|").toStdString();

    // Moved to the computer: each file under its own name, and only then gone from the logger.
    QTemporaryDir computer;
    showComputerFolder(computer.path());
    w.FXFileCutList = { "/" + Gruesse, "/" + Groesse };
    w.PC_FilePasteMenuItemClick();
    ASSERT_TRUE(idle()) << "state " << w.DeviceState;
    EXPECT_TRUE(sentInOrder({ "ULY \"/" + Gruesse + "\"\r", "ULY \"/" + Groesse + "\"\r",
        "DEL \"/" + Gruesse + "\"\r", "DEL \"/" + Groesse + "\"\r" }));
    EXPECT_EQ(computerFiles(computer.path()), QStringList({ GroesseText + "=groesse", GruesseText + "=gruesse" }));
    EXPECT_FALSE(std::filesystem::exists(bytePath(m_sim.root(), Gruesse)));
    EXPECT_FALSE(std::filesystem::exists(bytePath(m_sim.root(), Groesse)));
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join("|").toStdString();

    // Moved back: the command and the header name the file by the bytes it had.
    w.PCFileCutList = { computer.path() + "/" + GruesseText, computer.path() + "/" + GroesseText };
    w.FX_FilePasteClick();
    ASSERT_TRUE(idle()) << "state " << w.DeviceState;
    // Each command follows the YMODEM stream of the file before it.
    const QByteArray sent = QByteArrayList(programLines(m_sim.transcriptPath())).join();
    const qsizetype first = sent.indexOf("DLY \"/" + Gruesse + "\"\r");
    EXPECT_GE(first, 0);
    EXPECT_GT(sent.indexOf("DLY \"/" + Groesse + "\"\r"), first);
    EXPECT_EQ(readBytes(bytePath(m_sim.root(), Gruesse)), "gruesse");
    EXPECT_EQ(readBytes(bytePath(m_sim.root(), Groesse)), "groesse");
    EXPECT_FALSE(testsupport::readFile(m_sim.transcriptPath()).contains("header name"))
        << "the header named the file otherwise than the command";
    EXPECT_EQ(computerFiles(computer.path()), QStringList());
    const QStringList relisted = gridTexts(w.FX_FileGrid);
    EXPECT_TRUE(relisted.contains(GruesseText) && relisted.contains(GroesseText)) << relisted.join("|").toStdString();
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join("|").toStdString();
    dumpTranscriptOnFailure();
}

TEST_P(DeviceNamesTest, ALatin1NamedFileOpensInTheEditorAndIsSavedBackUnderItsName)
{
    const bool serial = GetParam();
    QDir().mkpath(m_sim.root());
    writeBytes(bytePath(m_sim.root(), Gruesse), "gruesse");
    ASSERT_TRUE(startSim({}));
    startWindow(serial);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    const qsizetype row = gridTexts(w.FX_FileGrid).indexOf(GruesseText);
    ASSERT_GE(row, 0);
    w.FX_FileGrid->setCurrentCell(int(row), 0);
    w.FX_EditFile->trigger();
    TEditFileF* editor = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* e = qobject_cast<TEditFileF*>(top); e && e->isVisible())
                editor = e;
        return editor != nullptr;
    }));
    ASSERT_TRUE(idle());
    // The working copy has the logger's name, not one the receiver made up.
    EXPECT_EQ(QFileInfo(editor->FilePath).fileName(), GruesseText);
    EXPECT_EQ(editor->SendBackPath, "/" + GruesseText);
    EXPECT_EQ(editor->TextEditor->toPlainText(), "gruesse");
    editor->TextEditor->selectAll();
    editor->TextEditor->insertPlainText("saved");
    editor->Button_SaveClick();
    ASSERT_TRUE(idle());
    EXPECT_EQ(readBytes(bytePath(m_sim.root(), Gruesse)), "saved");
    EXPECT_FALSE(testsupport::readFile(m_sim.transcriptPath()).contains("header name"))
        << "the header named the file otherwise than the command";
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join("|").toStdString();
    editor->TextEditor->document()->setModified(false);
    editor->close();
    dumpTranscriptOnFailure();
}

INSTANTIATE_TEST_SUITE_P(Links, DeviceNamesTest, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pty" : "Tcp"; });

TEST_F(MainDeviceTest, AComputerNameBeyondTheLoggersCodePageIsRefusedBeforeAnythingIsSent)
{
    ASSERT_TRUE(startSim({}));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    QTemporaryDir computer;
    const QString euro = computer.path() + QString::fromUtf8("/Preis \xe2\x82\xac.txt");
    const QString plain = computer.path() + "/plain.txt";
    testsupport::writeFile(euro, "10");
    testsupport::writeFile(plain, "p");
    const int commands = int(programLines(m_sim.transcriptPath()).size());

    w.PCFileCutList = { plain, euro };
    w.FX_FilePasteClick();
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }, 5000));
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].contains(QString::fromUtf8("\"\xe2\x82\xac\""))) << m_messages[0].toStdString();
    EXPECT_EQ(w.DeviceState, dsIdle);
    EXPECT_EQ(programLines(m_sim.transcriptPath()).size(), commands) << "something was sent";
    EXPECT_EQ(testsupport::readFile(euro), "10");
    EXPECT_EQ(testsupport::readFile(plain), "p");
    EXPECT_FALSE(QFileInfo::exists(m_sim.root() + "/plain.txt"));

    // The rename takes the same rule.
    w.FX_FileGrid->setCurrentCell(0, 0);
    w.FX_RenameFileClick();
    ASSERT_TRUE(w.RenameEdit->isVisible());
    w.RenameEdit->setText(QString::fromUtf8("Preis \xe2\x82\xac.txt"));
    EXPECT_FALSE(w.RenameEditMouseLeave());
    ASSERT_TRUE(waitFor([&] { return m_messages.size() >= 2; }, 5000));
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_TRUE(m_messages[1].contains(QString::fromUtf8("\"\xe2\x82\xac\""))) << m_messages[1].toStdString();
    EXPECT_EQ(programLines(m_sim.transcriptPath()).size(), commands) << "something was sent";
}

} // namespace
