#pragma once
// The About box: the program's name, version and build date, and links to the maker's web site and
// support mail address.
#include <QDialog>
#include <QLabel>

class QPushButton;

// A label that acts as a link: reports clicks and the mouse entering and leaving it.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);
    // Underlines the text or takes the underline away.
    void setUnderlined(bool on);
    bool isUnderlined() const { return font().underline(); }

signals:
    void clicked();
    void mouseEntered();
    void mouseLeft();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // Object name "AboutBox", by which the main window's Help menu finds and shows it.
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    // The maker's web page and support address (placeholders in a reserved domain until the maker
    // names real ones).
    static const QString WebAddress;
    static const QString SupportAddress;

    void FormShow();
    void Label4Click();
    void Label5Click();
    void Label4MouseEnter();
    void Label4MouseLeave();
    void Label5MouseEnter();
    void Label5MouseLeave();

    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr; // "Version :"
    QLabel* Label1 = nullptr; // the version text
    QLabel* Label2 = nullptr; // "Date :"
    QLabel* Label3 = nullptr; // the build date
    TLinkLabel* Label4 = nullptr; // the web link
    TLinkLabel* Label5 = nullptr; // the mail link
    QPushButton* OKButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// The About box, created at start with the other long-lived windows.
extern TAboutBox* AboutBox;
