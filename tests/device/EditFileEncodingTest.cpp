// The editor's text encoding: computer files that are valid UTF-8 open and save as UTF-8, every other
// file (and every logger file) byte for byte, and a character the file cannot hold stops the save
// instead of being dropped.
#include "../support/TestSupport.h"
#include "device/EditFile.h"
#include "device/EditFileText.h"
#include "setup/Setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextCursor>
#include <gtest/gtest.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Utf8Text mixes two- and three-byte UTF-8 sequences and ends in LF. In Latin1Text, the byte 0xE9
// is followed by 'r', which is not a continuation byte, so the text is not valid UTF-8 and must be
// held as 8-bit; it ends in CR LF.
const QByteArray Utf8Text = "Temp\xC3\xA9rature \xE2\x82\xAC\n"; // "Température €"
const QByteArray Latin1Text = "Temp\xE9rature \xB0"
                              "C\r\n"; // "Température °C" in 8-bit

// One file to classify: its bytes, whether it came from the logger, and the encoding
// ChooseTextEncoding must pick for it. The name doubles as the gtest case name, so it must stay
// unique and use only letters, digits and underscores.
struct ChooseCase {
    const char* name;
    QByteArray bytes;
    bool loggerFile;
    TextEncoding expected;
};

class ChooseTextEncodingTest : public ::testing::TestWithParam<ChooseCase> { };

TEST_P(ChooseTextEncodingTest, PicksUtf8OnlyForValidUtf8ComputerFiles)
{
    const ChooseCase& c = GetParam();
    EXPECT_EQ(ChooseTextEncoding(c.bytes, c.loggerFile), c.expected) << c.name;
    // Whatever is chosen, the unedited file comes back byte for byte.
    const TextFileLines lines = TextFileLines::fromBytes(c.bytes, c.expected);
    EXPECT_TRUE(lines.unencodable().isEmpty());
    EXPECT_EQ(lines.toBytes(), c.bytes) << c.name;
}

// Per these cases, the logger flag wins over valid UTF-8, and empty or pure ASCII input counts as
// UTF-8. A leading BOM still reads as UTF-8 and is written back. A cut-off sequence, an overlong
// form, an encoded surrogate and a NUL among high bytes all fall back to Latin1.
INSTANTIATE_TEST_SUITE_P(Files, ChooseTextEncodingTest,
    ::testing::Values(ChooseCase { "Utf8Computer", Utf8Text, false, TextEncoding::Utf8 },
        ChooseCase { "Utf8Logger", Utf8Text, true, TextEncoding::Latin1 },
        ChooseCase { "AsciiComputer", "plain\r\n", false, TextEncoding::Utf8 },
        ChooseCase { "EmptyComputer", "", false, TextEncoding::Utf8 },
        ChooseCase { "Latin1Computer", Latin1Text, false, TextEncoding::Latin1 },
        ChooseCase { "Utf8WithBom", "\xEF\xBB\xBFx\n", false, TextEncoding::Utf8 },
        ChooseCase { "TruncatedSequence", "ok \xE2\x82", false, TextEncoding::Latin1 },
        ChooseCase { "OverlongSlash", "\xC0\xAF", false, TextEncoding::Latin1 },
        ChooseCase { "EncodedSurrogate", "\xED\xA0\x80", false, TextEncoding::Latin1 },
        ChooseCase { "BinaryWithNul", QByteArray("\x00\xFF\x01", 3), false, TextEncoding::Latin1 }),
    [](const auto& info) { return std::string(info.param.name); });

// A text to check against one encoding, with the first character that encoding cannot write, or
// empty when everything fits.
struct UnencodableCase {
    const char* name;
    TextEncoding encoding;
    QString text;
    QString expected; // the first character that cannot be written, or empty
};

class UnencodableTest : public ::testing::TestWithParam<UnencodableCase> { };

TEST_P(UnencodableTest, NamesTheFirstCharacterTheFileCannotHold)
{
    const UnencodableCase& c = GetParam();
    // The case text is the second line, after "first" and an LF, so the scan has to go past a line
    // that fits. The last line's break is None, as it is for every last line.
    TextFileLines lines;
    lines.Encoding = c.encoding;
    lines.Lines = { QStringLiteral("first"), c.text };
    lines.Breaks = { LineBreak::LF, LineBreak::None };
    EXPECT_EQ(lines.unencodable(), c.expected) << c.name;
}

// Latin1Euro expects the euro sign, not the trade mark, because it comes first. The emoji is a
// UTF-16 surrogate pair, so the expected string holds both QChars. A lone high surrogate (0xD800)
// has no UTF-8 form even though every real character does.
INSTANTIATE_TEST_SUITE_P(Texts, UnencodableTest,
    ::testing::Values(
        UnencodableCase { "Latin1Fits", TextEncoding::Latin1, QString::fromUtf8("na\u00efve \u00ff"), {} },
        UnencodableCase { "Latin1Euro", TextEncoding::Latin1,
            QString::fromUtf8("na\u00efve \u20ac and \u2122"), QString::fromUtf8("\u20ac") },
        UnencodableCase { "Latin1Emoji", TextEncoding::Latin1, QString::fromUtf8("x\U0001F600"),
            QString::fromUtf8("\U0001F600") },
        UnencodableCase {
            "Utf8Everything", TextEncoding::Utf8, QString::fromUtf8("\u20ac\U0001F600\u00e9"), {} },
        UnencodableCase {
            "Utf8LoneSurrogate", TextEncoding::Utf8, QString(QChar(0xD800)) + "x", QString(QChar(0xD800)) }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- In the window ---------------------------------------------------------------------------------

class EditFileEncodingWindowTest : public ::testing::Test {
protected:
    // Messages are gathered in a list instead of being shown, and a file dialog answers with
    // chosenPath. The send-back hook reports success with no session behind it, so a save of a
    // logger file finishes.
    void SetUp() override
    {
        ::Setup.EditorWindowCount = 0;
        TEditFileF::Dialogs d;
        d.showMessage = [this](QWidget*, const QString& text) { messages << text; };
        d.chooseFile = [this](QWidget*, const TEditFileF::FileDialogRequest&) { return chosenPath; };
        TEditFileF::setDialogs(d);
        TEditFileF::setSendBackHook([](const TEditFileF::SendBackRequest&, QString&) { return true; });
    }

    // sendBackEnded releases a logger window that is still waiting on its send-back. Clearing the
    // modified flag keeps close from asking. Posted deletions then free the windows before the
    // hooks and dialogs, whose lambdas capture this fixture, are reset for the next test.
    void TearDown() override
    {
        for (const QPointer<TEditFileF>& w : windows)
            if (w) {
                TEditFileF::sendBackEnded(w->SendBackLocalPath, true);
                w->TextEditor->document()->setModified(false);
                w->close();
            }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TEditFileF::setSendBackHook({});
        TEditFileF::setDialogs({});
    }

    // Writes the bytes into the temporary folder and opens the window on them. For a logger file,
    // the name becomes both the device name and the send-back name, and the working copy is the
    // send-back local path, so a save goes through the hook.
    TEditFileF* open(const QString& name, const QByteArray& bytes, bool logger)
    {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        auto* w = new TEditFileF(nullptr, path, logger ? name : QString(), logger, false, false);
        if (logger) {
            w->SendBackPath = "/" + name;
            w->SendBackName = name;
            w->SendBackLocalPath = path;
        }
        w->show();
        windows << w;
        return w;
    }

    // Inserting through a QTextCursor changes the document as typing does: it sets the modified
    // flag and adds one undo step, which the undo in the refused-save test relies on.
    static void typeAtEnd(TEditFileF* w, const QString& text)
    {
        QTextCursor cursor(w->TextEditor->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }

    // Save as the user does: over the file itself for a computer file, back to the logger else.
    void save(TEditFileF* w)
    {
        // If the save asks for a path, the answer is the file's own path, so the save writes over
        // the file.
        chosenPath = w->FilePath;
        w->Button_SaveClick();
    }

    QTemporaryDir dir;
    QStringList messages;
    QString chosenPath;
    QList<QPointer<TEditFileF>> windows;
};

TEST_F(EditFileEncodingWindowTest, AUtf8ComputerFileShowsItsCharactersAndSavesTypedOnesAsUtf8)
{
    // The file name is itself non-ASCII. The first save, with nothing edited, must write the same
    // bytes. Typed ï and € must then land as C3 AF and E2 82 AC.
    TEditFileF* w = open("caf\xC3\xA9_donn\xC3\xA9"
                         "es.txt",
        Utf8Text, false);
    EXPECT_EQ(w->TextEditor->toPlainText(), QString::fromUtf8("Temp\u00e9rature \u20ac\n"));
    save(w);
    EXPECT_EQ(readFile(w->FilePath), Utf8Text) << "unedited: unchanged";
    typeAtEnd(w, QString::fromUtf8(" na\u00efve \u20ac"));
    save(w);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(readFile(w->FilePath), Utf8Text + " na\xC3\xAFve \xE2\x82\xAC");
    EXPECT_FALSE(w->TextEditor->document()->isModified());
}

TEST_F(EditFileEncodingWindowTest, ALatin1LoggerFileSavesByteIdenticalAndTakesLatin1Characters)
{
    TEditFileF* w = open("TEMP.TXT", Latin1Text, true);
    // The editor shows CR LF as one line break, and the save below restores the CR LF. A typed ï
    // becomes the single byte EF.
    EXPECT_EQ(w->TextEditor->toPlainText(), QString::fromLatin1(Latin1Text).replace("\r\n", "\n"));
    save(w);
    EXPECT_EQ(readFile(w->FilePath), Latin1Text);
    typeAtEnd(w, QString::fromUtf8("na\u00efve"));
    save(w);
    EXPECT_EQ(readFile(w->FilePath), Latin1Text + "na\xEFve");
}

// A logger file is 8-bit even when its bytes happen to be valid UTF-8: what the logger wrote is
// what goes back.
TEST_F(EditFileEncodingWindowTest, ALoggerFileThatLooksLikeUtf8StaysEightBit)
{
    TEditFileF* w = open("NOTE.TXT", Utf8Text, true);
    // Each byte shows as its own Latin1 character, so é appears as two characters. Saving writes
    // those bytes back unchanged.
    EXPECT_EQ(w->TextEditor->toPlainText(), QString::fromLatin1(Utf8Text));
    typeAtEnd(w, "x");
    save(w);
    EXPECT_EQ(readFile(w->FilePath), Utf8Text + "x");
}

// A file that is held as Latin1, either a logger working copy or a computer file that is not valid
// UTF-8.
struct RefusedCase {
    const char* name;
    QByteArray bytes;
    bool logger;
    const char* named; // the file the message names; empty: the computer file itself
};

class EditFileRefusedCharacterTest : public EditFileEncodingWindowTest,
                                     public ::testing::WithParamInterface<RefusedCase> { };

// Typing a character the file's 8-bit text cannot hold: the save names it and the file (a logger file
// by its place on the logger, not by its working copy), writes nothing and keeps the edit; once it is
// taken out the save goes through.
TEST_P(EditFileRefusedCharacterTest, ASaveThatWouldDropACharacterIsRefusedAndTheEditStays)
{
    const RefusedCase& c = GetParam();
    TEditFileF* w = open("DATA.TXT", c.bytes, c.logger);
    // The device path differs from the working copy's name, so a message naming /CONFIG/DATA.TXT
    // proves that the device place was used.
    if (c.logger)
        w->SendBackPath = "/CONFIG/DATA.TXT";
    const QString named = *c.named ? QString::fromLatin1(c.named) : QDir::toNativeSeparators(w->FilePath);
    int stores = 0;
    // Replaces the fixture's hook so that the test can prove a refused save hands nothing to the
    // logger.
    TEditFileF::setSendBackHook([&](const TEditFileF::SendBackRequest&, QString&) {
        ++stores;
        return true;
    });
    typeAtEnd(w, QString::fromUtf8(" \u20ac"));
    save(w);
    ASSERT_EQ(messages.size(), 1) << c.name;
    // The message must quote the character and give its code point.
    EXPECT_TRUE(messages[0].contains(QString::fromUtf8("\"\u20ac\" (U+20AC)"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].startsWith("The file \"" + named + "\" was not saved"))
        << messages[0].toStdString();
    EXPECT_EQ(readFile(w->FilePath), c.bytes) << c.name << ": nothing written";
    EXPECT_EQ(stores, 0) << c.name << ": nothing sent to the logger";
    EXPECT_TRUE(w->TextEditor->document()->isModified()) << c.name;

    // One undo removes the whole " €", because it came from a single insertText. The "!" fits
    // Latin1, so this save succeeds and adds no second message.
    w->TextEditor->undo();
    typeAtEnd(w, "!");
    save(w);
    EXPECT_EQ(readFile(w->FilePath), c.bytes + "!") << c.name;
    EXPECT_EQ(messages.size(), 1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, EditFileRefusedCharacterTest,
    ::testing::Values(RefusedCase { "LoggerFile", Latin1Text, true, "/CONFIG/DATA.TXT" },
        RefusedCase { "Latin1ComputerFile", Latin1Text, false, "" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
