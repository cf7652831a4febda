#pragma once
// The terminal's rules without a widget: received text with carriage-return line replacement and
// trimming, Backspace on text not yet shown, and typed keys with local echo and the LF option.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

// What the terminal needs of the text view it drives (a memo editor). Positions count characters
// of the whole text, a line break counting as one.
class TerminalMemo {
public:
    virtual ~TerminalMemo() = default;
    virtual QString text() const = 0;
    virtual qint64 textLength() const = 0;
    // Lines of the text: 0 when empty; the text after the last line break is the last line
    // (empty when the text ends with a line break).
    virtual int lineCount() const = 0;
    virtual QString lastLine() const = 0;
    virtual qint64 selStart() const = 0;
    virtual qint64 selLength() const = 0;
    virtual void setSelection(qint64 start, qint64 length) = 0;
    virtual void deleteSelection() = 0;
    // Replaces the selection by the text; the caret ends behind it.
    virtual void insertAtSelection(const QString& text) = 0;
    // Column of the selection start in its line, and moving the caret within its line.
    virtual int caretColumn() const = 0;
    virtual void setCaretColumn(int column) = 0;
    virtual void setOverwrite(bool on) = 0;
};

// Bytes the terminal and the log have names for.
constexpr int BS = 0x08;
constexpr int TAB = 0x09;
constexpr int LF = 0x0A;
constexpr int CR = 0x0D;
constexpr int ESC = 0x1B;
constexpr int DEL = 0x7F;

// What a typed key asks for once the terminal has seen it.
struct TypedKeyResult {
    QByteArray send; // bytes for the link, in order
    bool consumed = true; // false: the memo itself inserts the character (non-ASCII)
};

class TerminalModel {
public:
    // Limits of the receive path.
    static constexpr int PendingFlushAbove = 9990;
    static constexpr qint64 TrimAbove = 50000;
    static constexpr qint64 TrimKeep = 49000;

    explicit TerminalModel(TerminalMemo& memo);

    // One receive event: begin, then one call per byte that is neither logged-only nor taken by a
    // transfer hook, then end (flush and trim).
    void beginReceive();
    enum class RxKind { Backspace, CarriageReturn, Shown, NotShown };
    // Applies one received byte (0..255) to the view; says what kind of byte it was.
    RxKind receiveByte(int byte);
    void endReceive();

    // True for the bytes the terminal shows: LF, TAB and 0x20..0x7F.
    static bool isShown(int byte);

    // Keys. The character a key produces, from its key code and modifiers (text only for plain
    // characters): -1 for keys that produce none (arrows, Delete, function keys), which the memo
    // handles itself; above 127 for non-ASCII characters.
    static int keyCharacter(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
    // Before the key's character: false when the memo must not apply its own Backspace (caret in
    // column 0, so lines are never joined).
    bool keyDownAllowsBackspace() const;
    // The typed character: what to send, and the local echo at the end of the text.
    // haveEntry: the current connection entry is valid (echo and LF options apply only then).
    TypedKeyResult keyPress(int key, bool haveEntry, bool addLFToSentCR, bool showCharactersTyped);

    // Text written by other senders (the raw upload's echo): appended at the end of the text.
    void appendAtEnd(const QString& text);
    // Cuts the text from the front to its last `keep` characters when it holds more than `above`.
    void trimFront(qint64 above, qint64 keep);

    // Received text not yet in the memo, and the line marked for replacement (-1: none).
    bool CRSeen = false;
    qint64 OverwriteLineStart = -1;
    int OverwriteLineLength = 0;
    int pendingCount() const { return m_count; }

private:
    void flush();
    void caretToEnd();

    TerminalMemo& m_memo;
    std::array<char, 10000> PendingText {};
    int m_count = 0;
};
