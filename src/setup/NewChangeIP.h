#pragma once
// The "Add/Change IP Address Link" dialog: adds, renames, selects and deletes the IP entries of the
// connection table. Every close but Cancel applies the typed text.
#include <QDialog>
#include <functional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TNewChangeIPF : public QDialog {
    Q_OBJECT
public:
    // Object name "NewChangeIPF", by which the main window's Port menu finds and shows it.
    explicit TNewChangeIPF(QWidget* parent = nullptr);
    ~TNewChangeIPF() override;

    void FormShow();
    // Refills the list with the IP entries and empties the entry text.
    void UpdateIPSelector();
    void LinkButtonClick();
    void ApplyAndCloseButtonClick();
    void CancelButtonClick();
    void DeleteButtonClick();
    // Applies the entry text unless Cancel was clicked; runs on every close.
    void FormClose();

    // Every close ends here (buttons, Enter, the title bar, Esc): applies, hides, and ends exec()
    // with 1 when a link was asked for and applied, else Rejected.
    void done(int result) override;

    // How the error boxes are shown (a stop-icon message box by default; tests install their own).
    using MessageHook = std::function<void(const QString& title, const QString& text)>;
    void setMessageHook(MessageHook hook) { m_message = std::move(hook); }

    bool Cancelled = false;
    bool LinkRequested = false;

    QFrame* Panel1 = nullptr;
    QLabel* IPAndPortLabel = nullptr; // "IP Address : Port = "
    QComboBox* IPAndPortCombo = nullptr;
    QPushButton* DeleteButton = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* ApplyAndCloseButton = nullptr;
    QPushButton* LinkButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showError(const QString& text);

    MessageHook m_message;
    QLineEdit* m_entryEdit = nullptr; // the combo's own line edit
};

// The dialog, created at start with the other long-lived windows.
extern TNewChangeIPF* NewChangeIPF;
