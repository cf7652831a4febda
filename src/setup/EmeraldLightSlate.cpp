/*
 * Gives the whole application one look: the Fusion widget style, a palette built from the slate
 * and emerald colours below, and a style sheet for menus, tabs, buttons and bars.
 * ApplyEmeraldLightSlate sets these three in that order and reports only whether Fusion was found.
 * EmeraldLightSlateStyleSheet also gives callers the sheet text on its own.
 */
#include "setup/EmeraldLightSlate.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace {

// Slate greys, light to dark, and the emerald accents.
const QColor SlateLightest(0xf1, 0xf5, 0xf9);
const QColor SlateLight(0xe2, 0xe8, 0xf0);
const QColor SlateMid(0xcb, 0xd5, 0xe1);
const QColor SlateText(0x1e, 0x29, 0x3b);
const QColor SlateMuted(0x94, 0xa3, 0xb8);
const QColor Emerald(0x05, 0x96, 0x69);
const QColor EmeraldDark(0x04, 0x78, 0x57);

} // namespace

// The sheet writes its colours as hex literals that repeat the constants above. For example,
// #059669 is Emerald, #047857 is EmeraldDark and #cbd5e1 is SlateMid. A colour changed in one
// place must therefore be changed in the other as well.
QString EmeraldLightSlateStyleSheet()
{
    return QStringLiteral(
        "QMainWindow, QDialog { background-color: #e2e8f0; }\n"
        "QMenuBar { background-color: #cbd5e1; color: #1e293b; }\n"
        "QMenuBar::item:selected, QMenu::item:selected { background-color: #059669; color: #ffffff; }\n"
        "QMenu { background-color: #f1f5f9; color: #1e293b; border: 1px solid #94a3b8; }\n"
        "QMenu::item:disabled { color: #94a3b8; }\n"
        "QToolBar { background-color: #e2e8f0; border: none; }\n"
        "QStatusBar { background-color: #cbd5e1; color: #1e293b; }\n"
        "QTabWidget::pane { border: 1px solid #94a3b8; }\n"
        "QTabBar::tab { background-color: #cbd5e1; color: #1e293b; padding: 4px 12px; }\n"
        "QTabBar::tab:selected { background-color: #059669; color: #ffffff; }\n"
        "QPushButton { background-color: #059669; color: #ffffff; border: 1px solid #047857;"
        " border-radius: 3px; padding: 4px 12px; }\n"
        "QPushButton:hover { background-color: #047857; }\n"
        "QPushButton:disabled { background-color: #cbd5e1; color: #94a3b8; border-color: #cbd5e1; }\n"
        "QProgressBar { border: 1px solid #94a3b8; background-color: #f1f5f9; }\n"
        "QProgressBar::chunk { background-color: #059669; }\n");
}

bool ApplyEmeraldLightSlate(QApplication& app)
{
    bool fusion = false;
    // QStyleFactory::create gives null for a style key the platform lacks. The current style then
    // stays and fusion remains false.
    if (QStyle* style = QStyleFactory::create("Fusion")) {
        app.setStyle(style);
        fusion = true;
    }
    QPalette p;
    p.setColor(QPalette::Window, SlateLight);
    p.setColor(QPalette::WindowText, SlateText);
    p.setColor(QPalette::Base, SlateLightest);
    p.setColor(QPalette::AlternateBase, SlateLight);
    p.setColor(QPalette::Text, SlateText);
    p.setColor(QPalette::Button, SlateMid);
    p.setColor(QPalette::ButtonText, SlateText);
    p.setColor(QPalette::Highlight, Emerald);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, EmeraldDark);
    p.setColor(QPalette::ToolTipBase, SlateLightest);
    p.setColor(QPalette::ToolTipText, SlateText);
    // The one-argument setColor calls above fill every colour group. These disabled-only colours
    // must come after them, or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, SlateMuted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, SlateMuted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, SlateMuted);
    app.setPalette(p);
    // The palette covers widgets the sheet does not name, and the sheet overrides the palette for
    // those it does.
    app.setStyleSheet(EmeraldLightSlateStyleSheet());
    return fusion;
}
