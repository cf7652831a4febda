/*
 * Implements the memo operations on a QPlainTextEdit in two ways: outside an edit each one works
 * on the widget's own cursor, and between beginEdit() and endEdit() each one works on a copy of
 * the raw text with its own selection fields. Every operation checks m_inEdit to choose. During an
 * edit, deleteSelection() and insertAtSelection() record how the copy differs from the document in
 * m_cutFront and m_sameUpTo, and endEdit() applies only that net change in one edit block before
 * setting the widget's caret once.
 */
#include "PlainTextMemo.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace {

// The document's paragraph separator: a line break in its raw text.
constexpr QChar LineBreak = QChar::ParagraphSeparator;

// The text as the document stores it when it is inserted: each line break (LF, CR, CR LF, or a
// frame mark) becomes one paragraph separator.
QString asDocumentText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // For "a\r\nb" the CR at index 1 is skipped and the LF at index 2 becomes the separator,
        // so the result is three characters long, which matches what the document stores.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue; // the LF that follows is the break
        const bool lineBreak
            = c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0xFDD0) || c == QChar(0xFDD1);
        out.append(lineBreak ? LineBreak : c);
    }
    return out;
}

} // namespace

void PlainTextMemo::beginEdit()
{
    const QTextDocument* doc = m_edit->document();
    // The raw text ends with the document's closing paragraph separator, which is not text.
    m_text = doc->toRawText().left(doc->characterCount() - 1);
    const QTextCursor c = m_edit->textCursor();
    m_selStart = c.selectionStart();
    m_selLength = c.selectionEnd() - c.selectionStart();
    m_cutFront = 0;
    // Nothing differs yet; each change lowers this through changedFrom(), so it ends as the first
    // position where the copy and the document part.
    m_sameUpTo = m_text.size();
    m_inEdit = true;
}

void PlainTextMemo::endEdit()
{
    m_inEdit = false;
    // A separate cursor on the document is used so that the widget's caret is set only once, after
    // the block.
    QTextCursor c(m_edit->document());
    c.beginEditBlock();
    if (m_cutFront > 0) {
        // The new cursor stands at 0, so keeping the anchor selects the first m_cutFront
        // characters.
        c.setPosition(int(m_cutFront), QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    // After the front cut, the document and the copy agree up to m_sameUpTo; only the tail after
    // it may differ.
    const qint64 length = m_edit->document()->characterCount() - 1;
    // For example, with m_sameUpTo 3, a document "abcX" and a copy "abc", the tail "X" is removed;
    // with a copy "abcYZ" the selected tail is replaced by "YZ".
    if (m_sameUpTo < length || m_sameUpTo < m_text.size()) {
        c.setPosition(int(m_sameUpTo));
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        if (m_sameUpTo < m_text.size())
            c.insertText(m_text.mid(m_sameUpTo));
        else
            c.removeSelectedText();
    }
    c.endEditBlock();
    m_text = QString();
    c.setPosition(int(m_selStart));
    c.setPosition(int(m_selStart + m_selLength), QTextCursor::KeepAnchor);
    m_edit->setTextCursor(c);
}

void PlainTextMemo::changedFrom(qint64 position)
{
    m_sameUpTo = std::min(m_sameUpTo, position);
}

qint64 PlainTextMemo::lineStartBefore(qint64 position) const
{
    // The search starts one before `position`, so a break right at `position` belongs to the next
    // line. In "ab" + separator + "cd", position 5 finds the separator at 2 and gives 3; with no
    // separator, -1 + 1 gives 0.
    return position == 0 ? 0 : m_text.lastIndexOf(LineBreak, position - 1) + 1;
}

qint64 PlainTextMemo::lastLineLength() const
{
    if (m_inEdit)
        return m_text.size() - lineStartBefore(m_text.size());
    // A block's length counts its closing separator.
    return m_edit->document()->lastBlock().length() - 1;
}

QString PlainTextMemo::text() const
{
    if (m_inEdit)
        return QString(m_text).replace(LineBreak, QLatin1Char('\n'));
    return m_edit->toPlainText();
}

qint64 PlainTextMemo::textLength() const
{
    if (m_inEdit)
        return m_text.size();
    // The document counts one closing paragraph separator beyond the text.
    return m_edit->document()->characterCount() - 1;
}

int PlainTextMemo::lineCount() const
{
    if (m_inEdit)
        return m_text.isEmpty() ? 0 : int(m_text.count(LineBreak)) + 1;
    return textLength() == 0 ? 0 : m_edit->document()->blockCount();
}

QString PlainTextMemo::lastLine() const
{
    if (m_inEdit)
        return m_text.mid(lineStartBefore(m_text.size()));
    return m_edit->document()->lastBlock().text();
}

qint64 PlainTextMemo::selStart() const
{
    if (m_inEdit)
        return m_selStart;
    return m_edit->textCursor().selectionStart();
}

qint64 PlainTextMemo::selLength() const
{
    if (m_inEdit)
        return m_selLength;
    const QTextCursor c = m_edit->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

void PlainTextMemo::setSelection(qint64 start, qint64 length)
{
    if (m_inEdit) {
        // With a 10-character copy, start 12 and length 5 become start 10 and length 0.
        m_selStart = std::clamp<qint64>(start, 0, m_text.size());
        m_selLength = std::clamp<qint64>(length, 0, m_text.size() - m_selStart);
        return;
    }
    QTextCursor c = m_edit->textCursor();
    c.setPosition(int(start));
    c.setPosition(int(start + length), QTextCursor::KeepAnchor);
    m_edit->setTextCursor(c);
}

void PlainTextMemo::deleteSelection()
{
    if (m_inEdit) {
        if (m_selLength == 0)
            return;
        if (m_selStart == 0) {
            // Cut from the front: the document loses the same characters, and what followed them
            // is still the same.
            const qint64 cut = std::min(m_selLength, m_sameUpTo);
            m_cutFront += cut;
            m_sameUpTo -= cut;
        } else {
            changedFrom(m_selStart);
        }
        m_text.remove(m_selStart, m_selLength);
        m_selLength = 0;
        return;
    }
    QTextCursor c = m_edit->textCursor();
    c.removeSelectedText();
    m_edit->setTextCursor(c);
}

void PlainTextMemo::insertAtSelection(const QString& text)
{
    if (m_inEdit) {
        changedFrom(m_selStart);
        // Stored in the document's form, so positions in the copy keep matching positions in the
        // document.
        const QString stored = asDocumentText(text);
        m_text.replace(m_selStart, m_selLength, stored);
        m_selStart += stored.size();
        m_selLength = 0;
        return;
    }
    QTextCursor c = m_edit->textCursor();
    c.insertText(text);
    m_edit->setTextCursor(c);
}

int PlainTextMemo::caretColumn() const
{
    if (m_inEdit)
        return int(m_selStart - lineStartBefore(m_selStart));
    const QTextCursor c = m_edit->textCursor();
    QTextCursor start(m_edit->document());
    start.setPosition(c.selectionStart());
    return start.positionInBlock();
}

void PlainTextMemo::setCaretColumn(int column)
{
    if (m_inEdit) {
        // The caret's line is the one its moving end is in, as for the widget's own cursor.
        const qint64 position = m_selStart + m_selLength;
        const qint64 start = lineStartBefore(position);
        // The end of the caret's line is its next separator, or the end of the text on the last
        // line.
        qint64 end = m_text.indexOf(LineBreak, position);
        if (end < 0)
            end = m_text.size();
        // A column beyond the line's end stops there: on "abc" starting at 10, column 7 gives 13.
        m_selStart = std::min<qint64>(start + column, end);
        m_selLength = 0;
        return;
    }
    QTextCursor c = m_edit->textCursor();
    const QTextBlock block = c.block();
    // The block's length counts its separator, so the caret stops before it.
    c.setPosition(block.position() + std::min(column, block.length() - 1));
    m_edit->setTextCursor(c);
}

void PlainTextMemo::setOverwrite(bool on)
{
    // Passed to the widget at once, even while an edit is open.
    m_edit->setOverwriteMode(on);
}
