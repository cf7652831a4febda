// The terminal's receive and key rules, run against a plain string memo and the real text widget, its
// operations made one by one and gathered into edits.
#include "main/TerminalModel.h"
#include "main/PlainTextMemo.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A memo kept as a plain string, counting how often text goes in.
class StringMemo : public TerminalMemo {
public:
    // The memo's whole text; lines are separated by '\n' only.
    QString m_text;
    qint64 m_selStart = 0;
    qint64 m_selLength = 0;
    bool m_overwrite = false;
    // Counts insertAtSelection calls, so a test can see how often pending text was flushed.
    int m_inserts = 0;

    QString text() const override { return m_text; }
    qint64 textLength() const override { return m_text.size(); }
    // An empty text has no lines; otherwise there is one more line than '\n' characters, so "a\n"
    // has 2.
    int lineCount() const override { return m_text.isEmpty() ? 0 : int(m_text.count('\n')) + 1; }
    // With no '\n', lastIndexOf gives -1 and the +1 makes it 0, so the whole text is the last
    // line.
    QString lastLine() const override { return m_text.mid(m_text.lastIndexOf('\n') + 1); }
    qint64 selStart() const override { return m_selStart; }
    qint64 selLength() const override { return m_selLength; }
    // The start is clamped to the text and the length to what follows it: with 9 characters,
    // setSelection(8, 5) gives start 8 and length 1.
    void setSelection(qint64 start, qint64 length) override
    {
        m_selStart = std::clamp<qint64>(start, 0, m_text.size());
        m_selLength = std::clamp<qint64>(length, 0, m_text.size() - m_selStart);
    }
    void deleteSelection() override
    {
        m_text.remove(m_selStart, m_selLength);
        m_selLength = 0;
    }
    // The selection is replaced and the caret left after the new text, as typing does.
    void insertAtSelection(const QString& t) override
    {
        m_text.replace(m_selStart, m_selLength, t);
        m_selStart += t.size();
        m_selLength = 0;
        ++m_inserts;
    }
    // Searches back from the character before the caret, so a caret just after '\n' is at its
    // line's start. In "hello\nwor", caret 2 gives 0 and caret 8 gives 6.
    qint64 lineStart() const { return m_selStart == 0 ? 0 : m_text.lastIndexOf('\n', m_selStart - 1) + 1; }
    int caretColumn() const override { return int(m_selStart - lineStart()); }
    // A column past the end of the line stops at the line's end, the next '\n' or the end of the
    // text.
    void setCaretColumn(int column) override
    {
        const qint64 start = lineStart();
        qint64 end = m_text.indexOf('\n', start);
        if (end < 0)
            end = m_text.size();
        m_selStart = std::min<qint64>(start + column, end);
        m_selLength = 0;
    }
    void setOverwrite(bool on) override { m_overwrite = on; }
};

// The real widget behind the same interface.
class WidgetMemo : public TerminalMemo {
public:
    // Declared before m_memo, so the widget exists when the memo is given its address.
    QPlainTextEdit m_edit;
    // mutable because EditedWidgetMemo's const text() has to end and begin edits on it.
    mutable PlainTextMemo m_memo { &m_edit };

    QString text() const override { return m_memo.text(); }
    qint64 textLength() const override { return m_memo.textLength(); }
    int lineCount() const override { return m_memo.lineCount(); }
    QString lastLine() const override { return m_memo.lastLine(); }
    qint64 selStart() const override { return m_memo.selStart(); }
    qint64 selLength() const override { return m_memo.selLength(); }
    void setSelection(qint64 s, qint64 l) override { m_memo.setSelection(s, l); }
    void deleteSelection() override { m_memo.deleteSelection(); }
    void insertAtSelection(const QString& t) override { m_memo.insertAtSelection(t); }
    int caretColumn() const override { return m_memo.caretColumn(); }
    void setCaretColumn(int c) override { m_memo.setCaretColumn(c); }
    void setOverwrite(bool on) override { m_memo.setOverwrite(on); }
};

// The real widget with the operations gathered into edits, as the window shows a frame's reads in one:
// reading the text ends the edit, so what is read is the widget's own text, and opens the next.
class EditedWidgetMemo : public WidgetMemo {
public:
    // Opened at construction so that every operation, from the first on, is gathered.
    EditedWidgetMemo() { m_memo.beginEdit(); }
    // Each read of the text by the model closes the gathered edit, takes the widget's text as it
    // then stands and opens a new edit; the edits are thus split wherever the model reads.
    QString text() const override
    {
        m_memo.endEdit();
        const QString shown = m_edit.toPlainText();
        m_memo.beginEdit();
        return shown;
    }
};

// One receive event as the main window runs it: every byte, an LF after each CR when asked.
void receiveRead(TerminalModel& model, const QByteArray& read, bool addLFToReceivedCR)
{
    // A read is bracketed by beginReceive and endReceive. With addLFToReceivedCR, "abc\rxy" is fed
    // as a, b, c, CR, LF, x, y.
    model.beginReceive();
    for (char c : read) {
        const int byte = c & 0xFF;
        model.receiveByte(byte);
        if (byte == CR && addLFToReceivedCR)
            model.receiveByte(LF);
    }
    model.endReceive();
}

// Escapes newlines, tabs, other control characters and 0x7F, so a mismatch is readable in the
// failure message: a bell shows as \x07.
QString visible(const QString& s)
{
    QString out;
    for (QChar c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QString("\\x%1").arg(c.unicode(), 2, 16, QChar('0'));
        else
            out += c;
    }
    return out;
}

struct ReceiveCase {
    const char* name;
    // Each entry is its own receive event, since CR and BS behave differently across the edge of a
    // read.
    std::vector<QByteArray> reads; // one receive event each
    bool addLF;
    QString shown;
};

// By these cases, a CR marks the last line, which the next text replaces, even when the text comes
// in a later read. CR LF ends the line. BS takes back only a character still pending in the same
// read. Bell, 0x85 and other control bytes are hidden, while TAB and 0x7F are shown.
const std::vector<ReceiveCase>& receiveCases()
{
    static const std::vector<ReceiveCase> cases = {
        { "CR then text in one read replaces the whole line", { "abc\rxy" }, false, "xy" },
        { "CR at the end of a read, text in the next", { "abc\r", "x" }, false, "x" },
        { "CR LF ends the line", { "abc\r\nxy" }, false, "abc\nxy" },
        { "CR LF split over two reads", { "one\ntwo\r", "\n", "three" }, false, "one\ntwo\nthree" },
        { "added LF: a lone CR ends the line", { "abc\rxy" }, true, "abc\nxy" },
        { "added LF: CR LF gives an empty line", { "abc\r\nxy" }, true, "abc\n\nxy" },
        { "BS takes back a pending character", { "ab\bc" }, false, "ac" },
        { "BS first in a read removes nothing", { "ab", "\bc" }, false, "abc" },
        { "BS never goes below nothing", { "a\b\b\bb" }, false, "b" },
        { "bell and 0x85 are not shown",
            { "a\x07"
              "b\x85"
              "c" },
            false, "abc" },
        { "other control bytes are not shown",
            { QByteArray("a\0\x0b\x0c\x0e\x1f\xff"
                         "b",
                8) },
            false, "ab" },
        { "TAB and 0x7F are shown", { "a\tb\x7f" }, false, "a\tb\x7f" },
        { "only the last line is replaced", { "keep\nold\rnew" }, false, "keep\nnew" },
        { "two CRs in one read", { "abc\rx\ry" }, false, "y" },
        { "repeated CRs before the text", { "abc\r", "\r\r", "x" }, false, "x" },
        { "CR on an empty terminal", { "\rabc" }, false, "abc" },
        { "a marked line survives a read without text", { "abc\rx\b", "y" }, false, "y" },
        { "CR LF after a replacement keeps the new line", { "abc\rxy\r\nz" }, false, "xy\nz" },
        { "text after CR on an empty last line", { "abc\n\rxy" }, false, "abc\nxy" },
    };
    return cases;
}

// Every test runs on all three memos, so the string memo and the widget, with or without gathered
// edits, must agree.
template <class Memo> class TerminalReceive : public ::testing::Test {
};
using MemoKinds = ::testing::Types<StringMemo, WidgetMemo, EditedWidgetMemo>;
TYPED_TEST_SUITE(TerminalReceive, MemoKinds);

TYPED_TEST(TerminalReceive, ShowsReadsByTheLineRules)
{
    for (const ReceiveCase& c : receiveCases()) {
        SCOPED_TRACE(c.name);
        // A new memo and model for each case, so no marked line or pending text carries over.
        TypeParam memo;
        TerminalModel model(memo);
        for (const QByteArray& read : c.reads)
            receiveRead(model, read, c.addLF);
        EXPECT_EQ(visible(memo.text()).toStdString(), visible(c.shown).toStdString());
        // After endReceive nothing is left pending; every character has reached the memo.
        EXPECT_EQ(model.pendingCount(), 0);
    }
}

// A read of 50001 characters is cut to its last 49000, while 50000 exactly are kept, so the cut
// comes only above 50000.
TYPED_TEST(TerminalReceive, TrimsToTheLast49000Characters)
{
    TypeParam memo;
    TerminalModel model(memo);
    QByteArray read;
    // The loop stops once the read reaches 50001 characters; truncate removes what the last number
    // added beyond that.
    for (int i = 0; read.size() < 50001; ++i)
        read += QByteArray::number(i) + (i % 7 == 0 ? "\n" : " ");
    read.truncate(50001);
    receiveRead(model, read, false);
    const QString expected = QString::fromLatin1(read.right(49000));
    EXPECT_EQ(memo.textLength(), 49000);
    EXPECT_TRUE(memo.text() == expected) << "the text should be the read's last 49000 characters";

    // 50000 characters exactly are kept whole.
    TypeParam memo2;
    TerminalModel model2(memo2);
    receiveRead(model2, QByteArray(50000, 'x'), false);
    EXPECT_EQ(memo2.textLength(), 50000);
}

// A line marked after a CR is still the line replaced when the text was cut from the front
// before the text that replaces it arrived.
TYPED_TEST(TerminalReceive, MarkedLineFollowsTheTrim)
{
    TypeParam memo;
    TerminalModel model(memo);
    // 49990 'A', LF and "abcd" make 49995 characters.
    receiveRead(model, QByteArray(49990, 'A') + "\nabcd", false);
    receiveRead(model, "0123456789\rx\b", false); // marks "abcd0123456789", shows nothing, trims
    ASSERT_EQ(memo.textLength(), 49000);
    receiveRead(model, "y", false);
    EXPECT_EQ(memo.lastLine().toStdString(), "y");
    // Adding "0123456789" makes 50005 characters and the CR marks "abcd0123456789", 14 characters.
    // The x is taken back by BS, and the text is cut to 49000. "y" then replaces just those 14
    // characters: 49000 - 14 + 1.
    EXPECT_EQ(memo.textLength(), 49000 - 14 + 1) << "only the marked line may be replaced";
}

// A frame's operations gathered into one edit leave the widget as the same operations made one by one:
// the text as the document stores it (line breaks of every kind, characters typed by the user), its
// lines and the caret.
TEST(TerminalReceiveInOneEdit, EndsAsTheOperationsOneByOne)
{
    // Each case is run once with operations one by one and once inside a single beginEdit and
    // endEdit. The starting texts hold non-ASCII characters and a no-break space, and some runs
    // cut the front, even text added in the same edit.
    struct Case {
        const char* name;
        QString before; // the widget's text at the start
        std::function<void(TerminalModel&)> run;
    } const cases[] = {
        { "echoed lines with CR LF, a lone CR and LF", "",
            [](TerminalModel& m) { m.appendAtEnd("one\r\ntwo\rthree\n\r\nfour"); } },
        { "received text after the user's own characters", QString("typed \u00e9\u00a0and\u20ac"),
            [](TerminalModel& m) { receiveRead(m, "\r\nreceived\r\n", false); } },
        { "a cut from the front that takes text added in the same edit", QString("old\u00a0line\nmore"),
            [](TerminalModel& m) {
                m.appendAtEnd(QString(60, 'x'));
                m.trimFront(50, 20);
                m.appendAtEnd("\r\nend");
            } },
        { "the last line replaced after the front was cut", QString(40, 'a') + "\nlast",
            [](TerminalModel& m) {
                receiveRead(m, "line\r", false);
                m.trimFront(30, 12);
                receiveRead(m, "new", false);
            } },
        { "a read cut to its last 49000 characters", "earlier\n",
            [](TerminalModel& m) { receiveRead(m, QByteArray("ab\r\n").repeated(20000), false); } },
        { "nothing shown", "text", [](TerminalModel& m) { receiveRead(m, "\x07", false); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetMemo oneByOne;
        WidgetMemo inOneEdit;
        // Both widgets start from the same text with the caret at the start.
        for (WidgetMemo* w : { &oneByOne, &inOneEdit }) {
            w->m_edit.setPlainText(c.before);
            w->m_edit.moveCursor(QTextCursor::Start);
        }
        TerminalModel first(oneByOne);
        c.run(first);
        TerminalModel second(inOneEdit);
        // Only the second run is gathered into one edit.
        inOneEdit.m_memo.beginEdit();
        c.run(second);
        inOneEdit.m_memo.endEdit();

        const QTextDocument* expected = oneByOne.m_edit.document();
        const QTextDocument* got = inOneEdit.m_edit.document();
        // toRawText keeps the document's own characters, such as paragraph separators and no-break
        // spaces, that toPlainText would convert.
        EXPECT_EQ(visible(got->toRawText()).toStdString(), visible(expected->toRawText()).toStdString());
        EXPECT_EQ(got->blockCount(), expected->blockCount());
        // Position and anchor both match, so the selection matches as well as the caret.
        EXPECT_EQ(inOneEdit.m_edit.textCursor().position(), oneByOne.m_edit.textCursor().position());
        EXPECT_EQ(inOneEdit.m_edit.textCursor().anchor(), oneByOne.m_edit.textCursor().anchor());
    }
}

// 10000 letters in one read: the pending text is inserted once when its count passes 9990 and once
// at endReceive, so there are 2 inserts. Overwrite is left off.
TEST(TerminalReceivePending, FlushesOnceAbove9990AndOnceAtTheEnd)
{
    StringMemo memo;
    TerminalModel model(memo);
    QByteArray read;
    for (int i = 0; i < 10000; ++i)
        read += char('a' + i % 26);
    receiveRead(model, read, false);
    EXPECT_EQ(memo.m_inserts, 2) << "one insert when the count passes 9990, one for the rest";
    EXPECT_TRUE(memo.m_text == QString::fromLatin1(read));
    EXPECT_FALSE(memo.m_overwrite);
}

// receiveByte reports each byte's kind. A CR sets CRSeen and a following BS clears it; bell and
// 0x85 are NotShown.
TEST(TerminalReceivePending, TellsTheCallerWhatKindOfByteItWas)
{
    StringMemo memo;
    TerminalModel model(memo);
    model.beginReceive();
    EXPECT_EQ(model.receiveByte('a'), TerminalModel::RxKind::Shown);
    EXPECT_EQ(model.receiveByte(LF), TerminalModel::RxKind::Shown);
    EXPECT_EQ(model.receiveByte(CR), TerminalModel::RxKind::CarriageReturn);
    EXPECT_TRUE(model.CRSeen);
    EXPECT_EQ(model.receiveByte(BS), TerminalModel::RxKind::Backspace);
    EXPECT_FALSE(model.CRSeen);
    EXPECT_EQ(model.receiveByte(0x07), TerminalModel::RxKind::NotShown);
    EXPECT_EQ(model.receiveByte(0x85), TerminalModel::RxKind::NotShown);
    model.endReceive();
}

// Keys are told apart by their key code; the text only supplies plain characters.
TEST(TerminalKeys, KeyCharacterFromKeyCode)
{
    // The expected value is the byte to send, or -1 for nothing. Ctrl with a letter gives its
    // control code even with no text, as Ctrl+C gives 0x03. Ctrl+Backspace gives DEL, the Delete
    // key sends nothing, Alt is left to the menus and a control text on an unknown key gives -1.
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        int expected;
    } cases[] = {
        { "letter", Qt::Key_A, Qt::NoModifier, "a", 'a' },
        { "shifted letter", Qt::Key_A, Qt::ShiftModifier, "A", 'A' },
        { "space", Qt::Key_Space, Qt::NoModifier, " ", 0x20 },
        { "digit on the keypad", Qt::Key_5, Qt::KeypadModifier, "5", '5' },
        { "Return", Qt::Key_Return, Qt::NoModifier, "\r", CR },
        { "keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", CR },
        { "Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", BS },
        { "Ctrl+Backspace", Qt::Key_Backspace, Qt::ControlModifier, "", DEL },
        { "Tab", Qt::Key_Tab, Qt::NoModifier, "\t", TAB },
        { "Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", ESC },
        { "Delete with the text DEL sends nothing", Qt::Key_Delete, Qt::NoModifier, "\x7f", -1 },
        { "arrow", Qt::Key_Left, Qt::NoModifier, "", -1 },
        { "function key", Qt::Key_F1, Qt::NoModifier, "", -1 },
        { "Ctrl+A", Qt::Key_A, Qt::ControlModifier, "\x01", 0x01 },
        { "Ctrl+C without its text", Qt::Key_C, Qt::ControlModifier, "", 0x03 },
        { "Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "\x1a", 0x1A },
        { "Ctrl+[", Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b", 0x1B },
        { "Ctrl+F1", Qt::Key_F1, Qt::ControlModifier, "", -1 },
        { "Alt+A is the menus'", Qt::Key_A, Qt::AltModifier, "a", -1 },
        { "non-ASCII letter", Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0xE9)), 0xE9 },
        { "a bare control text", Qt::Key_unknown, Qt::NoModifier, "\x02", -1 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalModel::keyCharacter(c.key, c.mods, c.text), c.expected) << c.name;
    }
}

TEST(TerminalKeys, TypedKeysSendAndEcho)
{
    // The echo goes to the end of the text wherever the caret is. Enter adds LF and is echoed as a
    // newline only with a valid entry. ESC and control bytes are sent without an echo. A non-ASCII
    // key is neither sent nor consumed, so the memo handles it.
    struct Case {
        const char* name;
        int key;
        bool haveEntry, addLF, echo;
        QByteArray sent;
        QString textAfter; // the memo started as "hello\nwor" with the caret at 2
        bool consumed;
    } cases[] = {
        { "letter with echo goes to the end, not the caret", 'a', true, false, true, "a", "hello\nwora",
            true },
        { "letter without echo", 'a', true, false, false, "a", "hello\nwor", true },
        { "Enter with LF added and echo", CR, true, true, true, "\r\n", "hello\nwor\n", true },
        { "Enter without options", CR, true, false, false, "\r", "hello\nwor", true },
        { "Enter without a valid entry: no LF, no echo", CR, false, true, true, "\r", "hello\nwor", true },
        { "Backspace echo removes nothing", BS, true, false, true, "\b", "hello\nwor", true },
        { "TAB echoed", TAB, true, false, true, "\t", "hello\nwor\t", true },
        { "Escape sent, not echoed", ESC, true, false, true, "\x1b", "hello\nwor", true },
        { "control byte sent, not echoed", 0x01, true, false, true, "\x01", "hello\nwor", true },
        { "0x7F echoed", DEL, true, false, true, "\x7f", "hello\nwor\x7f", true },
        { "non-ASCII not sent, left to the memo", 0xE9, true, false, true, "", "hello\nwor", false },
        { "no key", 0, true, false, true, "", "hello\nwor", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringMemo memo;
        memo.m_text = "hello\nwor";
        memo.m_selStart = 2;
        TerminalModel model(memo);
        const TypedKeyResult r = model.keyPress(c.key, c.haveEntry, c.addLF, c.echo);
        EXPECT_EQ(r.send.toHex().toStdString(), c.sent.toHex().toStdString());
        EXPECT_EQ(visible(memo.m_text).toStdString(), visible(c.textAfter).toStdString());
        EXPECT_EQ(r.consumed, c.consumed);
        // The Backspace echo leaves the text as it is but moves the caret to the end.
        if (c.key == BS && c.echo) {
            EXPECT_EQ(memo.m_selStart, memo.m_text.size()) << "the Backspace echo puts the caret at the end";
        }
    }
}

TEST(TerminalKeys, BackspaceNeverJoinsLines)
{
    struct Case {
        qint64 selStart, selLength;
        bool allowed;
    } cases[] = { { 6, 0, false }, { 8, 0, true }, { 6, 2, false }, { 0, 0, false }, { 9, 0, true } };
    for (const Case& c : cases) {
        StringMemo memo;
        memo.m_text = "hello\nwor";
        memo.setSelection(c.selStart, c.selLength);
        TerminalModel model(memo);
        EXPECT_EQ(model.keyDownAllowsBackspace(), c.allowed) << "selection at " << c.selStart;
    }
}

} // namespace
