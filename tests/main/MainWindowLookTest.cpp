// What the main window and the editor show a user at first sight: the line lights and the selected
// folder row in their own colours under the program's style sheet, and tool bar icons that mean their
// action (the theme's icon of the standard name, else our own drawing of it).
#include "../support/ProgramLook.h"
#include "MainWindowFixture.h"
#include "device/EditFile.h"
#include "main/LineLight.h"
#include "setup/ActionIcons.h"

#include <QAction>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <set>

namespace {

using testsupport::pixelsLike;
using testsupport::ProgramLook;
using testsupport::shotOf;

class MainWindowLookTest : public MainWindowFixture { };

TEST_F(MainWindowLookTest, LineLightsAndTheSelectedFolderRowKeepTheirColours)
{
    ProgramLook look;
    start();
    m_window->resize(1000, 700);
    {
        const QSignalBlocker quiet(m_window->MainTabControl);
        m_window->MainTabControl->setCurrentWidget(m_window->FerroxPlusTabSheet);
    }
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));

    TLineLight* light = m_window->DCDLight;
    for (bool on : { false, true }) {
        light->setOn(on);
        const QImage shot = shotOf(light, on ? "line-light-on" : "line-light-off");
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        EXPECT_EQ(centre, on ? QColor(255, 0, 0) : QColor(255, 255, 255)) << centre.name().toStdString();
    }

    QTableWidget* tree = m_window->FX_DirGrid;
    tree->setCurrentCell(0, 0);
    const QImage rows = shotOf(tree->viewport(), "folder-tree");
    const QRect selected = tree->visualRect(tree->model()->index(0, 0));
    EXPECT_GT(pixelsLike(rows, selected, QColor(54, 235, 90), 2), selected.width() * selected.height() / 2)
        << "the selected folder row is green";
}

struct IconCase {
    const char* action;
    const char* icon;
};

// The editor's buttons and the main window's tool bar, by the action's text.
const IconCase EditorIcons[] = {
    { "Open File", "document-open" },
    { "Save File", "document-save" },
    { "Print", "document-print" },
    { "Find", "edit-find" },
    { "Find & Replace", "edit-find-replace" },
    { "Undo", "edit-undo" },
    { "Redo", "edit-redo" },
    { "Cut", "edit-cut" },
    { "Copy", "edit-copy" },
    { "Paste", "edit-paste" },
};
const IconCase MainIcons[] = {
    { "&New Log", "document-new" },
    { "&Open Log File", "document-open" },
    { "Save Log File &As...", "document-save-as" },
    { "Cu&t", "edit-cut" },
    { "&Copy", "edit-copy" },
    { "&Paste", "edit-paste" },
};

QAction* actionNamed(QToolBar* bar, const char* text)
{
    for (QAction* a : bar->actions())
        if (a->text() == QString::fromLatin1(text))
            return a;
    return nullptr;
}

// A theme without icons, as on a machine that has none installed, for the windows made meanwhile.
class NoIconTheme {
public:
    NoIconTheme()
        : m_name(QIcon::themeName())
        , m_paths(QIcon::themeSearchPaths())
    {
        QIcon::setThemeSearchPaths({ m_empty.path() });
        QIcon::setThemeName("none");
    }
    ~NoIconTheme()
    {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_name);
    }

private:
    QTemporaryDir m_empty;
    QString m_name;
    QStringList m_paths;
};

void expectIcons(QToolBar* bar, const IconCase* begin, const IconCase* end)
{
    for (const IconCase* c = begin; c != end; ++c) {
        QAction* a = actionNamed(bar, c->action);
        ASSERT_NE(a, nullptr) << c->action;
        EXPECT_EQ(a->icon().name(), QString::fromLatin1(c->icon)) << c->action;
        for (QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled }) {
            const QImage image = a->icon().pixmap(QSize(24, 24), mode).toImage();
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    drawn += qAlpha(image.pixel(x, y)) > 0;
            EXPECT_GT(drawn, 40) << c->action << " shows a picture";
        }
    }
}

TEST_F(MainWindowLookTest, ToolBarIconsAreTheActionsOwnEvenWithoutAnIconTheme)
{
    NoIconTheme none;
    start();
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath("notes.txt"), "text");
    auto* editor = new TEditFileF(nullptr, dir.filePath("notes.txt"), {}, false, false, false);
    editor->show();
    expectIcons(editor->DockPanel, std::begin(EditorIcons), std::end(EditorIcons));
    expectIcons(m_window->ToolBar1, std::begin(MainIcons), std::end(MainIcons));
    TEditFileF::closeAll();

    // Each picture is its action's own: no two names share one.
    std::set<QByteArray> pictures;
    for (const char* name :
        { "document-new", "document-open", "document-save", "document-save-as", "document-print", "edit-find",
            "edit-find-replace", "edit-undo", "edit-redo", "edit-cut", "edit-copy", "edit-paste" }) {
        const QImage image = DrawnActionIcon(name).pixmap(QSize(24, 24)).toImage();
        const QByteArray bits(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        EXPECT_TRUE(pictures.insert(bits).second) << name;
    }
}

} // namespace
