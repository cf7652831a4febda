#include "PlainTextMemo.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

QTextCursor PlainTextMemo::cursor() const
{
    return m_inEdit ? m_editCursor : m_edit->textCursor();
}

void PlainTextMemo::setCursor(const QTextCursor& c)
{
    if (m_inEdit)
        m_editCursor = c;
    else
        m_edit->setTextCursor(c);
}

void PlainTextMemo::beginEdit()
{
    m_editCursor = m_edit->textCursor();
    m_editCursor.beginEditBlock();
    m_inEdit = true;
}

void PlainTextMemo::endEdit()
{
    m_inEdit = false;
    m_editCursor.endEditBlock();
    m_edit->setTextCursor(m_editCursor);
}

qint64 PlainTextMemo::lastLineLength() const
{
    return m_edit->document()->lastBlock().length() - 1;
}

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
    return cursor().selectionStart();
}

qint64 PlainTextMemo::selLength() const
{
    const QTextCursor c = cursor();
    return c.selectionEnd() - c.selectionStart();
}

void PlainTextMemo::setSelection(qint64 start, qint64 length)
{
    QTextCursor c = cursor();
    c.setPosition(int(start));
    c.setPosition(int(start + length), QTextCursor::KeepAnchor);
    setCursor(c);
}

void PlainTextMemo::deleteSelection()
{
    QTextCursor c = cursor();
    c.removeSelectedText();
    setCursor(c);
}

void PlainTextMemo::insertAtSelection(const QString& text)
{
    QTextCursor c = cursor();
    c.insertText(text);
    setCursor(c);
}

int PlainTextMemo::caretColumn() const
{
    const QTextCursor c = cursor();
    QTextCursor start(m_edit->document());
    start.setPosition(c.selectionStart());
    return start.positionInBlock();
}

void PlainTextMemo::setCaretColumn(int column)
{
    QTextCursor c = cursor();
    const QTextBlock block = c.block();
    c.setPosition(block.position() + std::min(column, block.length() - 1));
    setCursor(c);
}

void PlainTextMemo::setOverwrite(bool on)
{
    m_edit->setOverwriteMode(on);
}
