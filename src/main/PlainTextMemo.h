#pragma once
// Lets the terminal rules drive a QPlainTextEdit: the memo operations on the widget's own caret.
// The widget is attached once it exists; it must be attached before the first operation.
#include "TerminalModel.h"

#include <QString>

class QPlainTextEdit;

class PlainTextMemo : public TerminalMemo {
public:
    PlainTextMemo() = default;
    explicit PlainTextMemo(QPlainTextEdit* edit)
        : m_edit(edit)
    {
    }
    void attach(QPlainTextEdit* edit) { m_edit = edit; }

    QString text() const override;
    qint64 textLength() const override;
    int lineCount() const override;
    QString lastLine() const override;
    qint64 selStart() const override;
    qint64 selLength() const override;
    void setSelection(qint64 start, qint64 length) override;
    void deleteSelection() override;
    void insertAtSelection(const QString& text) override;
    int caretColumn() const override;
    void setCaretColumn(int column) override;
    void setOverwrite(bool on) override;

    // Between these, the operations make one edit of the text: they work on a copy, and the widget
    // takes only the net change at the end (the characters cut from the front, and the text from the
    // first changed character on), laying out the changed lines and moving its caret (scrolling it
    // into view) once. Text inserted and cut again within the edit never reaches the widget's
    // document, which keeps every character it was given until it compacts itself, so an edit that
    // takes megabytes while showing the last 50000 characters costs no more than those.
    // An edit never stays open while events are handled.
    void beginEdit();
    void endEdit();
    // Characters in the last line, without copying it.
    qint64 lastLineLength() const;

private:
    qint64 lineStartBefore(qint64 position) const;
    void changedFrom(qint64 position);

    QPlainTextEdit* m_edit = nullptr;
    // While an edit is open: the text (lines separated as the document separates its paragraphs),
    // the selection, and how the text differs from the document's: `m_cutFront` characters gone from
    // its front, then the same characters up to `m_sameUpTo`, then whatever the edit made.
    bool m_inEdit = false;
    QString m_text;
    qint64 m_selStart = 0;
    qint64 m_selLength = 0;
    qint64 m_cutFront = 0;
    qint64 m_sameUpTo = 0;
};
