// The test hand: finds widgets and actions by object name or text and works them as the user would.
#include "setup/TestControl.h"
#include "platform/LocalSocket.h"
#include "platform/UniqueFd.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

// The first widget of that name, a shown one before a hidden one.
QWidget* findWidget(const QString& name)
{
    QWidget* hidden = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QList<QWidget*> all = top->findChildren<QWidget*>(name);
        if (top->objectName() == name)
            all.prepend(top);
        for (QWidget* w : all) {
            if (w->isVisible())
                return w;
            if (!hidden)
                hidden = w;
        }
    }
    return hidden;
}

QAction* findAction(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* a = top->findChild<QAction*>(name))
            return a;
    return nullptr;
}

QString plainText(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// A shown button named so or labelled so, in the modal window when one is up (the user can reach
// nothing else), else in any window.
QAbstractButton* findButton(const QString& label)
{
    QList<QWidget*> tops;
    if (QWidget* modal = QApplication::activeModalWidget())
        tops << modal;
    else
        tops = QApplication::topLevelWidgets();
    for (QWidget* top : tops)
        for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->isEnabled()
                && (b->objectName() == label || plainText(b->text()) == label))
                return b;
    return nullptr;
}

// Runs `step` from the event loop, after the reply: a step that opens a modal window does not hold
// the line.
template <typename Step> QByteArray later(Step step)
{
    QTimer::singleShot(0, qApp, step);
    return "ok";
}

// Why the socket at `path` is not taken as the test control; empty when `fd` holds its connection.
// Whoever holds the socket drives every menu and file dialog: only this user's own process may.
QString refusal(const QString& path, UniqueFd& fd)
{
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("the path is not absolute");
    const QFileInfo folder(QFileInfo(path).path());
    if (!folder.isDir())
        return QStringLiteral("its folder \"%1\" does not exist").arg(folder.filePath());
    if (folder.ownerId() != CurrentUid())
        return QStringLiteral("its folder \"%1\" belongs to another user").arg(folder.filePath());
    if (folder.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
        return QStringLiteral("its folder \"%1\" can be written by other users").arg(folder.filePath());
    QString reason;
    fd.reset(ConnectLocalSocket(path, reason));
    if (!fd.valid())
        return QStringLiteral("nothing answers on it (%1)").arg(reason);
    const std::optional<unsigned> peer = SocketPeerUid(fd.get());
    if (!peer || *peer != CurrentUid())
        return QStringLiteral("the process at its other end runs as another user");
    return QString();
}

// A command line after its first word: all of it, its first word (a name) and what follows that.
struct Words {
    QString rest;
    QString name;
    QString argument;
};

QByteArray triggerItem(const Words& w)
{
    // A menu item: the menu that shows it closes first, as a click on it closes it.
    QAction* action = findAction(w.name);
    if (!action || !action->isEnabled())
        return "no such enabled item";
    return later([action = QPointer<QAction>(action)] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            menu->hide();
        if (action)
            action->trigger();
    });
}

QByteArray closeWindow(const Words& w)
{
    // As the window's close box: through the window system, so a window behind a modal one stays.
    QWidget* window = findWidget(w.name);
    if (!window || !window->isWindow() || !window->windowHandle())
        return "no such window";
    return later([window = QPointer<QWidget>(window)] {
        if (window && window->windowHandle())
            window->windowHandle()->close();
    });
}

QByteArray clickButton(const Words& w)
{
    QAbstractButton* button = findButton(w.rest);
    if (!button)
        return "no such button";
    return later([button = QPointer<QAbstractButton>(button)] {
        if (button)
            button->click();
    });
}

// A shown list or grid of that name, focused as a click on it would focus it; null when there is none.
QAbstractItemView* focusedList(const QString& name)
{
    auto* view = qobject_cast<QAbstractItemView*>(findWidget(name));
    if (!view || !view->isVisible())
        return nullptr;
    view->setFocus();
    return view;
}

// A row of a list or grid by its text.
QByteArray selectRow(const Words& w)
{
    QAbstractItemView* view = focusedList(w.name);
    if (!view)
        return "no such list";
    const QModelIndexList found
        = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, w.argument, 1, Qt::MatchExactly);
    if (found.isEmpty())
        return "no such row";
    view->setCurrentIndex(found.first());
    return "ok";
}

// A list's popup menu, over its current row.
QByteArray popupMenu(const Words& w)
{
    QAbstractItemView* view = focusedList(w.name);
    if (!view)
        return "no such list";
    return later([view = QPointer<QAbstractItemView>(view)] {
        if (view)
            emit view->customContextMenuRequested(view->visualRect(view->currentIndex()).center());
    });
}

QByteArray chooseTab(const Words& w)
{
    auto* tabs = qobject_cast<QTabWidget*>(findWidget(w.name));
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        if (tabs->tabText(i).trimmed() == w.argument) {
            tabs->setCurrentIndex(i);
            return "ok";
        }
    }
    return "no such tab";
}

QByteArray typeKeys(const Words& w)
{
    // Keys into a widget, one character at a time; CR is the Enter key.
    QWidget* target = findWidget(w.name);
    if (!target || !target->isVisible())
        return "no such widget";
    target->setFocus();
    QString keys = w.argument;
    keys.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
    for (QChar c : keys) {
        const int key = c == QLatin1Char('\r') ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
    return "ok";
}

QByteArray answerFileDialog(const Words& w)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
            dialog->selectFile(w.rest);
            return later([dialog = QPointer<QFileDialog>(dialog)] {
                if (dialog)
                    QMetaObject::invokeMethod(dialog, "accept");
            });
        }
    }
    return "no file dialog";
}

QByteArray listWindows(const Words&)
{
    // The shown windows' titles; the modal one's text follows its title.
    QStringList titles;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->isWindow())
            continue;
        QString title = top->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(top))
            title += QStringLiteral(": ") + box->text();
        titles << title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return "ok " + titles.join(QLatin1Char('|')).toUtf8();
}

// The first word of a command line, and what it does with the rest.
struct Command {
    const char* word;
    QByteArray (*run)(const Words&);
};
constexpr Command Commands[] = {
    { "trigger", triggerItem },
    { "close", closeWindow },
    { "click", clickButton },
    { "select", selectRow },
    { "popup", popupMenu },
    { "tab", chooseTab },
    { "type", typeKeys },
    { "file", answerFileDialog },
    { "windows", listWindows },
};

} // namespace

TestControl::TestControl(QObject* parent)
    : QObject(parent)
{
    const QString path = qEnvironmentVariable("CORVANITE_TEST_CONTROL");
    if (path.isEmpty())
        return;
    UniqueFd fd;
    if (const QString why = refusal(path, fd); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n",
            QStringLiteral("The test control \"%1\" is not used: %2.")
                .arg(path, why)
                .toLocal8Bit()
                .constData());
        return;
    }
    m_line = new QLocalSocket(this);
    connect(m_line, &QLocalSocket::readyRead, this, &TestControl::readCommands);
    m_line->setSocketDescriptor(fd.release());
}

void TestControl::readCommands()
{
    while (m_line->canReadLine()) {
        const QByteArray line = m_line->readLine().chopped(1);
        m_line->write(run(line) + '\n');
        m_line->flush();
    }
}

QByteArray TestControl::run(const QByteArray& line)
{
    const qsizetype blank = line.indexOf(' ');
    const QByteArray command = blank < 0 ? line : line.left(blank);
    Words words;
    words.rest = blank < 0 ? QString() : QString::fromUtf8(line.mid(blank + 1));
    words.name = words.rest.section(QLatin1Char(' '), 0, 0);
    words.argument = words.rest.section(QLatin1Char(' '), 1);
    for (const Command& c : Commands)
        if (command == c.word)
            return c.run(words);
    return "no such command";
}
