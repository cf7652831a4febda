/*
 * Runs the long-lived dialog that edits the IP entries of the global Setup connection table. Each
 * time the program shows it, FormShow clears the flags and refills the combo from
 * IPEntryListTexts. Delete frees a listed entry at once. Every other way out ends in done(), which
 * has FormClose parse the typed text and apply it with ApplyIPEntry unless Cancelled is set.
 * LinkRequested is cleared on any error and decides whether exec() reports Accepted.
 */
#include "setup/NewChangeIP.h"

#include "setup/IPLinks.h"
#include "setup/Setup.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

// The destructor clears this when it is this dialog, so the global does not keep pointing at a
// destroyed window.
TNewChangeIPF* NewChangeIPF = nullptr;

TNewChangeIPF::TNewChangeIPF(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("NewChangeIPF");
    setWindowTitle("Add/Change IP Address Link");

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    IPAndPortLabel = new QLabel("IP Address : Port = ", Panel1);
    IPAndPortCombo = new QComboBox(Panel1);
    IPAndPortCombo->setObjectName("IPAndPortCombo");
    IPAndPortCombo->setEditable(true);
    // Enter must not add the typed text to the list; the list shows the table only.
    IPAndPortCombo->setInsertPolicy(QComboBox::NoInsert);
    IPAndPortCombo->setMinimumWidth(320);
    // The line edit exists only because setEditable(true) came first. Its length cap matches the
    // longest text ParseIPEntryText accepts.
    m_entryEdit = IPAndPortCombo->lineEdit();
    m_entryEdit->setMaxLength(MaxIPEntryTextLength);
    // Enter in the entry box is "Apply && Link!".
    m_entryEdit->installEventFilter(this);
    IPAndPortLabel->setBuddy(IPAndPortCombo);

    DeleteButton = new QPushButton("Delete", Panel1);
    DeleteButton->setObjectName("DeleteButton");

    Label1 = new QLabel(
        "Enter the name, IP Address, a colon, and the port number to connect to.  To remove an old "
        "link,. select it above and click the Delete button.  You can leave the name out or put the "
        "IP address inside of parentheses (if desired).",
        Panel1);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    QFont italic = Label1->font();
    italic.setItalic(true);
    Label1->setFont(italic);

    auto* panelLayout = new QGridLayout(Panel1);
    panelLayout->addWidget(IPAndPortLabel, 0, 0);
    panelLayout->addWidget(IPAndPortCombo, 0, 1);
    panelLayout->addWidget(DeleteButton, 0, 2);
    panelLayout->addWidget(Label1, 1, 0, 1, 3);

    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    ApplyAndCloseButton = new QPushButton("Apply && Close", this);
    ApplyAndCloseButton->setObjectName("ApplyAndCloseButton");
    LinkButton = new QPushButton("Apply && Link!", this);
    LinkButton->setObjectName("LinkButton");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CancelButton);
    buttons->addStretch();
    buttons->addWidget(ApplyAndCloseButton);
    buttons->addWidget(LinkButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(DeleteButton, &QPushButton::clicked, this, &TNewChangeIPF::DeleteButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TNewChangeIPF::CancelButtonClick);
    connect(ApplyAndCloseButton, &QPushButton::clicked, this, &TNewChangeIPF::ApplyAndCloseButtonClick);
    connect(LinkButton, &QPushButton::clicked, this, &TNewChangeIPF::LinkButtonClick);
}

TNewChangeIPF::~TNewChangeIPF()
{
    if (NewChangeIPF == this)
        NewChangeIPF = nullptr;
}

// The dialog is reused, so the flags from the last close are reset here. Otherwise an earlier
// Cancel would stop the next close from applying anything.
void TNewChangeIPF::FormShow()
{
    Cancelled = false;
    LinkRequested = false;
    UpdateIPSelector();
    IPAndPortCombo->setFocus();
}

void TNewChangeIPF::UpdateIPSelector()
{
    IPAndPortCombo->clear();
    IPAndPortCombo->addItems(IPEntryListTexts(Setup));
    // Clearing the selection and the edit text keeps the first list line from standing in the box
    // as if it had been typed, where any close would hand it to FormClose.
    IPAndPortCombo->setCurrentIndex(-1);
    IPAndPortCombo->clearEditText();
}

// Linking is asked for only when the box holds text. close() reaches done(), which applies the
// text and picks the dialog's result.
void TNewChangeIPF::LinkButtonClick()
{
    if (!IPAndPortCombo->currentText().isEmpty())
        LinkRequested = true;
    close();
}

void TNewChangeIPF::ApplyAndCloseButtonClick()
{
    close();
}

void TNewChangeIPF::CancelButtonClick()
{
    Cancelled = true;
    close();
}

void TNewChangeIPF::DeleteButtonClick()
{
    // The list is rebuilt only when an entry was freed. The rebuild also empties the box, so the
    // deleted line is not applied again on close.
    if (DeleteIPEntry(Setup, IPAndPortCombo->currentText()) != IPEntryNotFound)
        UpdateIPSelector();
}

void TNewChangeIPF::FormClose()
{
    if (Cancelled)
        return;
    const QString typed = IPAndPortCombo->currentText();
    const ParsedIPEntry parsed = ParseIPEntryText(typed);
    if (parsed.kind == ParsedIPEntry::Empty)
        return;
    if (parsed.kind == ParsedIPEntry::Invalid) {
        // Clearing LinkRequested makes done() report Rejected, so the caller is not told to link
        // to an entry that was never made.
        LinkRequested = false;
        showError(IPAddressErrorText(typed));
        return;
    }
    // Passing the raw typed text lets ApplyIPEntry keep a matching entry's name when the user only
    // reselected its list line.
    if (ApplyIPEntry(Setup, parsed, typed, LinkRequested) == IPEntryTableFull) {
        LinkRequested = false;
        showError(IPTableFullText());
    }
}

// The incoming result is ignored. FormClose runs first so that an error can still clear
// LinkRequested before the result is chosen. An error box does not keep the dialog open.
void TNewChangeIPF::done(int)
{
    FormClose();
    QDialog::done(LinkRequested ? QDialog::Accepted : QDialog::Rejected);
}

void TNewChangeIPF::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Skipping them keeps the typed text.
    if (!event->spontaneous())
        FormShow();
}

// Without this, QDialog's own Esc handling would call reject(). That would reach done() with
// Cancelled false and apply the text.
void TNewChangeIPF::keyPressEvent(QKeyEvent* event)
{
    // Esc leaves without applying, as Cancel does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        CancelButtonClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TNewChangeIPF::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched == m_entryEdit) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The key is consumed here so that neither the combo nor the dialog acts on it as
            // well.
            LinkButtonClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TNewChangeIPF::showError(const QString& text)
{
    if (m_message)
        m_message(IPAddressErrorTitle, text);
    else
        QMessageBox::critical(this, IPAddressErrorTitle, text);
}
