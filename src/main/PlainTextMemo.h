#pragma once
// Lets the terminal rules drive a QPlainTextEdit: the memo operations on the widget's own caret.
// The widget is attached once it exists; it must be attached before the first operation.
#include "TerminalModel.h"

#include <QTextCursor>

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

    // Between these, the operations make one edit of the text: the widget lays out the changed lines
    // and moves its caret (scrolling it into view) once, at the end, instead of at every operation.
    // An edit never stays open while events are handled.
    void beginEdit();
    void endEdit();
    // Characters in the last line, without copying it.
    qint64 lastLineLength() const;

private:
    QTextCursor cursor() const;
    void setCursor(const QTextCursor& c);

    QPlainTextEdit* m_edit = nullptr;
    QTextCursor m_editCursor; // the caret while an edit is open
    bool m_inEdit = false;
};
