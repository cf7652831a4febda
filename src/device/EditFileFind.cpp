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
    // Reads the whole text again on every call, so each search sees the edits made since the last
    // one.
    return editor->document()->toRawText();
}

void selectRange(QPlainTextEdit* editor, qsizetype pos, qsizetype length)
{
    QTextCursor cursor(editor->document());
    // The anchor goes at the start and the cursor at the end, so selectionEnd() lands after the
    // match and the next FindNext starts past it.
    cursor.setPosition(static_cast<int>(pos));
    cursor.setPosition(static_cast<int>(pos + length), QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
}

} // namespace

namespace editfile {

bool FindNext(QPlainTextEdit* editor, const QString& what, const SearchOptions& options)
{
    // Searching from the selection's end keeps repeated Find Next clicks from finding the selected
    // match again; with no selection this is the cursor position.
    const qsizetype pos = FindDown(documentText(editor), what, editor->textCursor().selectionEnd(), options);
    if (pos < 0)
        return false;
    // The selection is what.size() characters long, and ReplaceSelection and the dialogs' replace
    // steps later test and replace exactly that range.
    selectRange(editor, pos, what.size());
    return true;
}

bool ReplaceSelection(
    QPlainTextEdit* editor, const QString& what, const QString& with, const SearchOptions& options)
{
    QTextCursor cursor = editor->textCursor();
    const int start = cursor.selectionStart();
    // Only a selection that itself matches under the same options is replaced; anything else is
    // left alone and gives false.
    if (!MatchesAt(documentText(editor), start, cursor.selectionEnd() - start, what, options))
        return false;
    // insertText replaces the selection and leaves the cursor just after the new text, so a
    // following FindNext continues after the replacement.
    cursor.insertText(with);
    editor->setTextCursor(cursor);
    return true;
}

int ReplaceAllDown(
    QPlainTextEdit* editor, const QString& what, const QString& with, const SearchOptions& options)
{
    const QList<qsizetype> found
        = FindAllDown(documentText(editor), what, editor->textCursor().selectionStart(), options);
    // With no match there is no edit block and no undo step, and the cursor stays where it was.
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
    // Puts the cursor after the last replacement, allowing for the shift the earlier ones cause.
    // Example: matches at 2 and 10, "ab" replaced by "xyz", give 10 + 3 + 1 * 1 = 14.
    cursor.setPosition(
        static_cast<int>(found.last() + with.size() + (with.size() - what.size()) * (found.size() - 1)));
    editor->setTextCursor(cursor);
    return static_cast<int>(found.size());
}

} // namespace editfile

TSearchDialog::TSearchDialog(
    QWidget* parent, QPlainTextEdit* editor, const char* title, const char* notFoundText)
    : QDialog(parent)
    , m_editor(editor)
    , m_notFoundText(notFoundText)
    , m_fields(new QGridLayout)
    , m_buttons(new QVBoxLayout)
{
    setWindowTitle(QString::fromLatin1(title));
    FindEdit = new QLineEdit(this);
    MatchCaseBox = new QCheckBox("Match &case", this);
    WholeWordBox = new QCheckBox("Match &whole word only", this);
    addField("Fi&nd what:", FindEdit);
    FindNextButton = addButton("&Find Next");
    // The default button makes Enter in the find field run Find Next.
    FindNextButton->setDefault(true);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(m_fields);
    layout->addLayout(m_buttons);
    // Replace and Replace All are connected by TFindReplaceDialog; this class only searches.
    connect(FindNextButton, &QPushButton::clicked, this, &TSearchDialog::findNext);
}

void TSearchDialog::addField(const char* label, QWidget* field)
{
    auto* text = new QLabel(QString::fromLatin1(label), this);
    text->setBuddy(field);
    // Each field gets its own row below the fields already added, with the label in column 0 and
    // the field in column 1.
    const int row = m_fields->rowCount();
    m_fields->addWidget(text, row, 0);
    m_fields->addWidget(field, row, 1);
}

QPushButton* TSearchDialog::addButton(const char* text)
{
    auto* button = new QPushButton(QString::fromLatin1(text), this);
    m_buttons->addWidget(button);
    return button;
}

// Must run after every field and button has been added: Cancel comes last, and the tab order
// covers only the widgets present at this point.
void TSearchDialog::finishLayout(std::initializer_list<QWidget*> more)
{
    // The two option boxes span both columns, whole word above match case, and any extra boxes
    // follow below them.
    for (QWidget* box : { static_cast<QWidget*>(WholeWordBox), static_cast<QWidget*>(MatchCaseBox) })
        m_fields->addWidget(box, m_fields->rowCount(), 0, 1, 2);
    for (QWidget* box : more)
        m_fields->addWidget(box, m_fields->rowCount(), 0, 1, 2);
    CancelButton = addButton("Cancel");
    m_buttons->addStretch();
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Tab follows the layout, not the order of creation: the fields, then the options, then the buttons.
    QWidget* previous = nullptr;
    for (QLayout* part : { static_cast<QLayout*>(m_fields), static_cast<QLayout*>(m_buttons) }) {
        for (int i = 0; i < part->count(); ++i) {
            QWidget* w = part->itemAt(i)->widget();
            // Non-widget items such as the stretch give null here, and labels without tab focus
            // are left out of the chain.
            if (!w || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            if (previous)
                setTabOrder(previous, w);
            previous = w;
        }
    }
}

SearchOptions TSearchDialog::options() const
{
    SearchOptions options;
    options.MatchCase = MatchCaseBox->isChecked();
    options.WholeWord = WholeWordBox->isChecked();
    return options;
}

void TSearchDialog::notFound()
{
    // Goes through dialogs(), so an installed showMessage replaces the message box.
    TEditFileF::dialogs().showMessage(this, QString::fromLatin1(m_notFoundText));
}

void TSearchDialog::findNext()
{
    if (!editfile::FindNext(m_editor, FindEdit->text(), options()))
        notFound();
}

TFindDialog::TFindDialog(QWidget* parent, QPlainTextEdit* editor)
    : TSearchDialog(parent, editor, "Find", NotFoundText)
{
    finishLayout();
}

TFindReplaceDialog::TFindReplaceDialog(QWidget* parent, QPlainTextEdit* editor)
    : TSearchDialog(parent, editor, "Find & Replace", NotFoundText)
{
    ReplaceEdit = new QLineEdit(this);
    addField("Re&place with:", ReplaceEdit);
    PromptBox = new QCheckBox("Prompt on &replace", this);
    ReplaceButton = addButton("&Replace");
    ReplaceAllButton = addButton("Replace &All");
    finishLayout({ PromptBox });
    connect(ReplaceButton, &QPushButton::clicked, this, &TFindReplaceDialog::replace);
    connect(ReplaceAllButton, &QPushButton::clicked, this, &TFindReplaceDialog::replaceAll);
}
// Returns false only on Cancel, which stops the caller. No skips this match but goes on. All sets
// `all` so later calls skip the question, and only then is the selection replaced.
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
        // With prompting off, `all` starts true and the match is replaced without asking.
        bool all = !PromptBox->isChecked();
        if (!replacePrompted(all))
            return;
    }
    // Runs whether or not anything was replaced, so Replace on a non-matching selection acts as
    // Find Next.
    findNext();
}

void TFindReplaceDialog::replaceAll()
{
    if (!PromptBox->isChecked()) {
        // ReplaceAllDown searches from the selection's start, so a match that is already selected
        // is replaced too.
        if (editfile::ReplaceAllDown(m_editor, FindEdit->text(), ReplaceEdit->text(), options()) == 0)
            notFound();
        return;
    }
    // Each match is selected and asked about; the replacement is never searched again.
    QTextCursor start = m_editor->textCursor();
    // The selection is collapsed to its start, so a selected match is found and asked about first.
    start.setPosition(start.selectionStart());
    m_editor->setTextCursor(start);
    bool all = false;
    bool any = false;
    // After No, the match stays selected and the next search starts at its end, so each match is
    // asked about once.
    while (editfile::FindNext(m_editor, FindEdit->text(), options())) {
        any = true;
        if (!replacePrompted(all))
            return;
    }
    // The message appears only when no match was found at all, not when the matches simply run out
    // after some were handled.
    if (!any)
        notFound();
}
