#pragma once
// The plain-text memo of the terminal and of the viewer/editor window: pastes and drops take text only.
// Qt's text control dereferences the first format of whatever it is given, so a clipboard that holds
// nothing (as X11 reports an empty one) or no text would end the program; here such data changes nothing.
// Every way in goes through this: paste(), the memo's own Ctrl+V and context menu, the middle button,
// drag and drop.
#include <QPlainTextEdit>

class QMimeData;

class MemoEdit : public QPlainTextEdit {
public:
    explicit MemoEdit(QWidget* parent = nullptr)
        : QPlainTextEdit(parent)
    {
    }

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};
