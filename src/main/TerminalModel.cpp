#include "TerminalModel.h"

#include <algorithm>

TerminalModel::TerminalModel(TerminalMemo& memo)
    : m_memo(memo)
{
}

bool TerminalModel::isShown(int byte)
{
    return byte == LF || byte == TAB || (byte >= 0x20 && byte <= 0x7F);
}

void TerminalModel::caretToEnd()
{
    m_memo.setSelection(m_memo.textLength(), 0);
}

void TerminalModel::beginReceive()
{
    m_count = 0;
    caretToEnd();
}

TerminalModel::RxKind TerminalModel::receiveByte(int byte)
{
    if (byte == BS) {
        // Takes back a character not yet shown; text already in the memo stays.
        CRSeen = false;
        if (m_count > 0)
            --m_count;
        return RxKind::Backspace;
    }
    if (byte == CR) {
        CRSeen = true;
        return RxKind::CarriageReturn;
    }
    if (!isShown(byte))
        return RxKind::NotShown;

    if (byte != LF && CRSeen) {
        // Text after a CR replaces the whole last line: show what came before the CR as it is,
        // then mark the line that now ends the text.
        if (m_count > 0) {
            m_memo.insertAtSelection(QString::fromLatin1(PendingText.data(), m_count));
            m_count = 0;
        }
        if (m_memo.lineCount() > 0) {
            const QString last = m_memo.lastLine();
            OverwriteLineStart = m_memo.textLength() - last.size();
            OverwriteLineLength = int(last.size());
        }
        m_memo.setCaretColumn(0);
    }
    CRSeen = false;
    PendingText[size_t(m_count++)] = char(byte);
    if (m_count > PendingFlushAbove) {
        flush();
        m_count = 0;
    }
    return RxKind::Shown;
}

void TerminalModel::flush()
{
    if (OverwriteLineStart != -1) {
        // The mark is kept in step with the trims; clamping guards against edits made meanwhile.
        const qint64 length = m_memo.textLength();
        const qint64 start = std::min(OverwriteLineStart, length);
        const qint64 count = std::min<qint64>(OverwriteLineLength, length - start);
        m_memo.setSelection(start, count);
        m_memo.deleteSelection();
        m_memo.setOverwrite(true);
        OverwriteLineStart = -1;
    }
    m_memo.insertAtSelection(QString::fromLatin1(PendingText.data(), m_count));
    m_memo.setOverwrite(false);
}

void TerminalModel::endReceive()
{
    if (m_count > 0)
        flush();
    m_count = 0;
    trimFront(TrimAbove, TrimKeep);
}

void TerminalModel::trimFront(qint64 above, qint64 keep)
{
    const qint64 length = m_memo.textLength();
    if (length <= above)
        return;
    const qint64 cut = length - keep;
    m_memo.setSelection(0, cut);
    m_memo.deleteSelection();
    // A marked line moves with the text, so a later flush replaces the same line.
    if (OverwriteLineStart != -1) {
        if (OverwriteLineStart >= cut) {
            OverwriteLineStart -= cut;
        } else {
            OverwriteLineLength = int(std::max<qint64>(0, OverwriteLineLength - (cut - OverwriteLineStart)));
            OverwriteLineStart = 0;
        }
    }
    caretToEnd();
}

void TerminalModel::appendAtEnd(const QString& text)
{
    caretToEnd();
    m_memo.insertAtSelection(text);
}

int TerminalModel::keyCharacter(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return -1;
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (qtKey) {
    case Qt::Key_Backspace:
        return ctrl ? DEL : BS;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return CR;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return TAB;
    case Qt::Key_Escape:
        return ESC;
    case Qt::Key_Delete:
        // Some keyboards report Delete with the text DEL; it edits the memo and sends nothing.
        return -1;
    default:
        break;
    }
    if (ctrl) {
        if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
            return qtKey - Qt::Key_A + 1;
        switch (qtKey) {
        case Qt::Key_BracketLeft:
            return 0x1B;
        case Qt::Key_Backslash:
            return 0x1C;
        case Qt::Key_BracketRight:
            return 0x1D;
        case Qt::Key_AsciiCircum:
            return 0x1E;
        case Qt::Key_Underscore:
            return 0x1F;
        default:
            return -1;
        }
    }
    if (text.isEmpty())
        return -1;
    const int c = text.at(0).unicode();
    if (c >= 0x20 && c != DEL)
        return c;
    return -1;
}

bool TerminalModel::keyDownAllowsBackspace() const
{
    return m_memo.caretColumn() != 0;
}

TypedKeyResult TerminalModel::keyPress(int key, bool haveEntry, bool addLFToSentCR, bool showCharactersTyped)
{
    TypedKeyResult result;
    if (key <= 0 || key > 127) {
        // Not sent; the memo inserts a non-ASCII character itself.
        result.consumed = false;
        return result;
    }
    result.send.append(char(key));
    if (haveEntry) {
        if (key == CR && addLFToSentCR)
            result.send.append(char(LF));
        if (showCharactersTyped) {
            if (key == BS)
                caretToEnd(); // the echo of a Backspace removes nothing
            else if (key == CR)
                appendAtEnd(QStringLiteral("\n"));
            else if (key == TAB || key >= 0x20)
                appendAtEnd(QString(QChar(key)));
        }
    }
    return result;
}
