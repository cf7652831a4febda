#pragma once
// The viewer and editor window's Find and Find & Replace dialogs; both search downwards from the caret.
#include <QDialog>

#include "device/EditFileText.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFindDialog : public QDialog {
    Q_OBJECT
public:
    TFindDialog(QWidget* parent, QPlainTextEdit* editor);

    // Selects the next match, or says that there is none.
    void findNext();
    SearchOptions options() const;

    QLineEdit* FindEdit = nullptr;
    QCheckBox* MatchCaseBox = nullptr;
    QCheckBox* WholeWordBox = nullptr;
    QPushButton* FindNextButton = nullptr;
    QPushButton* CancelButton = nullptr;

    static constexpr const char* NotFoundText
        = "Finished searching the document. The search item was not found.";

private:
    QPlainTextEdit* m_editor;
};

class TFindReplaceDialog : public QDialog {
    Q_OBJECT
public:
    TFindReplaceDialog(QWidget* parent, QPlainTextEdit* editor);

    void findNext();
    // Replaces the selected match (asking first when PromptBox is on), then selects the next one.
    void replace();
    // Replaces every match from the caret downwards (asking for each when PromptBox is on).
    void replaceAll();
    SearchOptions options() const;

    QLineEdit* FindEdit = nullptr;
    QLineEdit* ReplaceEdit = nullptr;
    QCheckBox* MatchCaseBox = nullptr;
    QCheckBox* WholeWordBox = nullptr;
    QCheckBox* PromptBox = nullptr;
    QPushButton* FindNextButton = nullptr;
    QPushButton* ReplaceButton = nullptr;
    QPushButton* ReplaceAllButton = nullptr;
    QPushButton* CancelButton = nullptr;

    static constexpr const char* NotFoundText = "Text not found";

private:
    void notFound();
    // Replaces the selected match after asking; false when the user cancelled.
    bool replacePrompted(bool& all);
    QPlainTextEdit* m_editor;
};
