#include "PlainTextMemo.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

QString PlainTextMemo::text() const
{
    return m_edit->toPlainText();
}

qint64 PlainTextMemo::textLength() const
{
    // The document counts one closing paragraph separator beyond the text.
    return m_edit->document()->characterCount() - 1;
}

int PlainTextMemo::lineCount() const
{
    return textLength() == 0 ? 0 : m_edit->document()->blockCount();
}

QString PlainTextMemo::lastLine() const
{
    return m_edit->document()->lastBlock().text();
}

qint64 PlainTextMemo::selStart() const
{
    return m_edit->textCursor().selectionStart();
}

qint64 PlainTextMemo::selLength() const
{
    const QTextCursor c = m_edit->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

void PlainTextMemo::setSelection(qint64 start, qint64 length)
{
    QTextCursor c = m_edit->textCursor();
    c.setPosition(int(start));
    c.setPosition(int(start + length), QTextCursor::KeepAnchor);
    m_edit->setTextCursor(c);
}

void PlainTextMemo::deleteSelection()
{
    QTextCursor c = m_edit->textCursor();
    c.removeSelectedText();
    m_edit->setTextCursor(c);
}

void PlainTextMemo::insertAtSelection(const QString& text)
{
    QTextCursor c = m_edit->textCursor();
    c.insertText(text);
    m_edit->setTextCursor(c);
}

int PlainTextMemo::caretColumn() const
{
    const QTextCursor c = m_edit->textCursor();
    QTextCursor start(m_edit->document());
    start.setPosition(c.selectionStart());
    return start.positionInBlock();
}

void PlainTextMemo::setCaretColumn(int column)
{
    QTextCursor c = m_edit->textCursor();
    const QTextBlock block = c.block();
    c.setPosition(block.position() + std::min(column, block.length() - 1));
    m_edit->setTextCursor(c);
}

void PlainTextMemo::setOverwrite(bool on)
{
    m_edit->setOverwriteMode(on);
}
