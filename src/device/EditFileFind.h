#pragma once
// The viewer and editor window's Find and Find & Replace dialogs; both search downwards from the caret.
#include <QDialog>
#include <initializer_list>

#include "device/EditFileText.h"

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The search dialogs' work on an editor, through its own cursor so each change is one undo step.
namespace editfile {
// Selects the next match after the current selection; false when there is none.
bool FindNext(QPlainTextEdit* editor, const QString& what, const SearchOptions& options);
// Replaces the selection when it is a match; returns whether it did.
bool ReplaceSelection(
    QPlainTextEdit* editor, const QString& what, const QString& with, const SearchOptions& options);
// Replaces every match from the caret downwards as one undo step; returns how many.
int ReplaceAllDown(
    QPlainTextEdit* editor, const QString& what, const QString& with, const SearchOptions& options);
} // namespace editfile

// What both search dialogs share: the search field, the option boxes, Find Next and Cancel, the editor.
class TSearchDialog : public QDialog {
    Q_OBJECT
public:
    SearchOptions options() const;
    // Selects the next match, or says that there is none.
    void findNext();

    QLineEdit* FindEdit = nullptr;
    QCheckBox* MatchCaseBox = nullptr;
    QCheckBox* WholeWordBox = nullptr;
    QPushButton* FindNextButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    TSearchDialog(QWidget* parent, QPlainTextEdit* editor, const char* title, const char* notFoundText);
    // A further field below the search field, and a further button below Find Next.
    void addField(const char* label, QWidget* field);
    QPushButton* addButton(const char* text);
    // Places the option boxes (and `more`) below the fields and Cancel below the buttons.
    void finishLayout(std::initializer_list<QWidget*> more = {});
    void notFound();

    QPlainTextEdit* m_editor;

private:
    const char* m_notFoundText;
    QGridLayout* m_fields;
    QVBoxLayout* m_buttons;
};

class TFindDialog : public TSearchDialog {
    Q_OBJECT
public:
    TFindDialog(QWidget* parent, QPlainTextEdit* editor);

    static constexpr const char* NotFoundText
        = "Finished searching the document. The search item was not found.";
};

class TFindReplaceDialog : public TSearchDialog {
    Q_OBJECT
public:
    TFindReplaceDialog(QWidget* parent, QPlainTextEdit* editor);

    // Replaces the selected match (asking first when PromptBox is on), then selects the next one.
    void replace();
    // Replaces every match from the caret downwards (asking for each when PromptBox is on).
    void replaceAll();

    QLineEdit* ReplaceEdit = nullptr;
    QCheckBox* PromptBox = nullptr;
    QPushButton* ReplaceButton = nullptr;
    QPushButton* ReplaceAllButton = nullptr;

    static constexpr const char* NotFoundText = "Text not found";

private:
    // Replaces the selected match after asking; false when the user cancelled.
    bool replacePrompted(bool& all);
};
