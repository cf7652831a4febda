// Find and Find & Replace for the viewer and editor window.
#include "device/EditFileFind.h"
#include "device/EditFile.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// The editor's text with one character per document position (a line break is one character).
QString documentText(const QPlainTextEdit* editor)
{
    return editor->document()->toRawText();
}

void selectRange(QPlainTextEdit* editor, qsizetype pos, qsizetype length)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(static_cast<int>(pos));
    cursor.setPosition(static_cast<int>(pos + length), QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
}

// The options boxes and the search field that both dialogs share.
struct SearchFields {
    QLineEdit* findEdit;
    QCheckBox* matchCase;
    QCheckBox* wholeWord;
};

SearchFields addSearchFields(QDialog* dialog, QGridLayout* grid)
{
    SearchFields f { new QLineEdit(dialog), new QCheckBox("Match &case", dialog),
        new QCheckBox("Match &whole word only", dialog) };
    auto* label = new QLabel("Fi&nd what:", dialog);
    label->setBuddy(f.findEdit);
    grid->addWidget(label, 0, 0);
    grid->addWidget(f.findEdit, 0, 1);
    return f;
}

QPushButton* addButton(QVBoxLayout* column, const char* text, QDialog* dialog)
{
    auto* button = new QPushButton(QString::fromLatin1(text), dialog);
    column->addWidget(button);
    return button;
}

SearchOptions optionsOf(const QCheckBox* matchCase, const QCheckBox* wholeWord)
{
    SearchOptions options;
    options.MatchCase = matchCase->isChecked();
    options.WholeWord = wholeWord->isChecked();
    return options;
}

} // namespace

namespace editfile {

bool FindNext(QPlainTextEdit* editor, const QString& what, const SearchOptions& options)
{
    const qsizetype pos = FindDown(documentText(editor), what, editor->textCursor().selectionEnd(), options);
    if (pos < 0)
        return false;
    selectRange(editor, pos, what.size());
    return true;
}

bool ReplaceSelection(
    QPlainTextEdit* editor, const QString& what, const QString& with, const SearchOptions& options)
{
    QTextCursor cursor = editor->textCursor();
    const int start = cursor.selectionStart();
    if (!MatchesAt(documentText(editor), start, cursor.selectionEnd() - start, what, options))
        return false;
    cursor.insertText(with);
    editor->setTextCursor(cursor);
    return true;
}

int ReplaceAllDown(
    QPlainTextEdit* editor, const QString& what, const QString& with, const SearchOptions& options)
{
    const QList<qsizetype> found
        = FindAllDown(documentText(editor), what, editor->textCursor().selectionStart(), options);
    if (found.isEmpty())
        return 0;
    // From the last match back, so the earlier positions stay valid; one undo step for all.
    QTextCursor cursor(editor->document());
    cursor.beginEditBlock();
    for (qsizetype i = found.size() - 1; i >= 0; --i) {
        cursor.setPosition(static_cast<int>(found[i]));
        cursor.setPosition(static_cast<int>(found[i] + what.size()), QTextCursor::KeepAnchor);
        cursor.insertText(with);
    }
    cursor.endEditBlock();
    cursor.setPosition(
        static_cast<int>(found.last() + with.size() + (with.size() - what.size()) * (found.size() - 1)));
    editor->setTextCursor(cursor);
    return static_cast<int>(found.size());
}

} // namespace editfile

TFindDialog::TFindDialog(QWidget* parent, QPlainTextEdit* editor)
    : QDialog(parent)
    , m_editor(editor)
{
    setWindowTitle("Find");
    auto* grid = new QGridLayout;
    const SearchFields f = addSearchFields(this, grid);
    FindEdit = f.findEdit;
    MatchCaseBox = f.matchCase;
    WholeWordBox = f.wholeWord;
    grid->addWidget(WholeWordBox, 1, 0, 1, 2);
    grid->addWidget(MatchCaseBox, 2, 0, 1, 2);
    auto* buttons = new QVBoxLayout;
    FindNextButton = addButton(buttons, "&Find Next", this);
    CancelButton = addButton(buttons, "Cancel", this);
    buttons->addStretch();
    FindNextButton->setDefault(true);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(FindNextButton, &QPushButton::clicked, this, &TFindDialog::findNext);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

SearchOptions TFindDialog::options() const
{
    return optionsOf(MatchCaseBox, WholeWordBox);
}

void TFindDialog::findNext()
{
    if (!editfile::FindNext(m_editor, FindEdit->text(), options()))
        TEditFileF::dialogs().showMessage(this, NotFoundText);
}

TFindReplaceDialog::TFindReplaceDialog(QWidget* parent, QPlainTextEdit* editor)
    : QDialog(parent)
    , m_editor(editor)
{
    setWindowTitle("Find & Replace");
    auto* grid = new QGridLayout;
    const SearchFields f = addSearchFields(this, grid);
    FindEdit = f.findEdit;
    MatchCaseBox = f.matchCase;
    WholeWordBox = f.wholeWord;
    ReplaceEdit = new QLineEdit(this);
    auto* label = new QLabel("Re&place with:", this);
    label->setBuddy(ReplaceEdit);
    grid->addWidget(label, 1, 0);
    grid->addWidget(ReplaceEdit, 1, 1);
    PromptBox = new QCheckBox("Prompt on &replace", this);
    grid->addWidget(WholeWordBox, 2, 0, 1, 2);
    grid->addWidget(MatchCaseBox, 3, 0, 1, 2);
    grid->addWidget(PromptBox, 4, 0, 1, 2);
    auto* buttons = new QVBoxLayout;
    FindNextButton = addButton(buttons, "&Find Next", this);
    ReplaceButton = addButton(buttons, "&Replace", this);
    ReplaceAllButton = addButton(buttons, "Replace &All", this);
    CancelButton = addButton(buttons, "Cancel", this);
    buttons->addStretch();
    FindNextButton->setDefault(true);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(FindNextButton, &QPushButton::clicked, this, &TFindReplaceDialog::findNext);
    connect(ReplaceButton, &QPushButton::clicked, this, &TFindReplaceDialog::replace);
    connect(ReplaceAllButton, &QPushButton::clicked, this, &TFindReplaceDialog::replaceAll);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

SearchOptions TFindReplaceDialog::options() const
{
    return optionsOf(MatchCaseBox, WholeWordBox);
}

void TFindReplaceDialog::notFound()
{
    TEditFileF::dialogs().showMessage(this, NotFoundText);
}

void TFindReplaceDialog::findNext()
{
    if (!editfile::FindNext(m_editor, FindEdit->text(), options()))
        notFound();
}

bool TFindReplaceDialog::replacePrompted(bool& all)
{
    if (!all) {
        switch (TEditFileF::dialogs().askReplace(this, FindEdit->text())) {
        case TEditFileF::Dialogs::ReplaceCancel:
            return false;
        case TEditFileF::Dialogs::ReplaceNo:
            return true;
        case TEditFileF::Dialogs::ReplaceAll:
            all = true;
            break;
        case TEditFileF::Dialogs::ReplaceYes:
            break;
        }
    }
    editfile::ReplaceSelection(m_editor, FindEdit->text(), ReplaceEdit->text(), options());
    return true;
}

void TFindReplaceDialog::replace()
{
    const QTextCursor cursor = m_editor->textCursor();
    const bool selectedMatch = MatchesAt(documentText(m_editor), cursor.selectionStart(),
        cursor.selectionEnd() - cursor.selectionStart(), FindEdit->text(), options());
    if (selectedMatch) {
        bool all = !PromptBox->isChecked();
        if (!replacePrompted(all))
            return;
    }
    findNext();
}

void TFindReplaceDialog::replaceAll()
{
    if (!PromptBox->isChecked()) {
        if (editfile::ReplaceAllDown(m_editor, FindEdit->text(), ReplaceEdit->text(), options()) == 0)
            notFound();
        return;
    }
    // Each match is selected and asked about; the replacement is never searched again.
    QTextCursor start = m_editor->textCursor();
    start.setPosition(start.selectionStart());
    m_editor->setTextCursor(start);
    bool all = false;
    bool any = false;
    while (editfile::FindNext(m_editor, FindEdit->text(), options())) {
        any = true;
        if (!replacePrompted(all))
            return;
    }
    if (!any)
        notFound();
}
