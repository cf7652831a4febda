#pragma once
// Pastes into a plain-text memo as a user does, with whatever the clipboard holds: the window tests of the
// terminal and of the viewer/editor run every clipboard case through every way in.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

// What the clipboard may hold when the user pastes, and the text a paste then adds.
struct ClipboardCase {
    const char* name;
    std::function<void(QClipboard*)> fill;
    QString pasted;
};

inline std::vector<ClipboardCase> clipboardCases()
{
    return {
        { "a cleared clipboard", [](QClipboard* c) { c->clear(); }, {} },
        // What X11 reports when no program owns the clipboard: data without a single format.
        { "data without a format", [](QClipboard* c) { c->setMimeData(new QMimeData); }, {} },
        { "an image only",
            [](QClipboard* c) {
                QImage image(8, 8, QImage::Format_RGB32);
                image.fill(Qt::red);
                c->setImage(image);
            },
            {} },
        { "text", [](QClipboard* c) { c->setText("pasted"); }, "pasted" },
    };
}

// A way into the memo that the memo itself offers, whatever window holds it.
struct PasteWay {
    const char* name;
    std::function<void(QPlainTextEdit*)> paste;
};

inline std::vector<PasteWay> memoPasteWays()
{
    return {
        { "Ctrl+V", [](QPlainTextEdit* memo) { QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier); } },
        // Offered only when there is text to paste.
        { "the context menu's Paste",
            [](QPlainTextEdit* memo) {
                std::unique_ptr<QMenu> menu(memo->createStandardContextMenu());
                for (QAction* a : menu->actions())
                    if (a->objectName() == "edit-paste" && a->isEnabled())
                        a->trigger();
            } },
        // The clipboard's data dropped at the caret.
        { "a drop",
            [](QPlainTextEdit* memo) {
                const QMimeData* data = QApplication::clipboard()->mimeData();
                if (!data)
                    return;
                const QPoint at = memo->cursorRect().center();
                QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(memo->viewport(), &enter);
                if (!enter.isAccepted())
                    return;
                QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(memo->viewport(), &drop);
            } },
    };
}

} // namespace testsupport
