/*
 * Builds a fixed-size about dialog: a sunken panel with the program icon, a bold product name,
 * version and build-date values, and two clickable labels, one opening the web address and one a
 * mailto address, plus an OK button that accepts. TLinkLabel is a QLabel that emits clicked on a
 * left release inside itself, and signals when the mouse enters or leaves; the dialog uses those
 * signals to underline the label while the pointer is over it. The values are filled in by
 * FormShow on every show the program itself makes. The global AboutBox pointer is cleared by the
 * destructor when it refers to the dialog being destroyed.
 */
#include "setup/About.h"

#include "platform/Desktop.h"
#include "setup/BuildInfo.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

// Holds the shared dialog instance, or nullptr; the destructor resets it, so a deleted dialog does
// not stay in it.
TAboutBox* AboutBox = nullptr;

const QString TAboutBox::WebAddress = QStringLiteral("https://www.orlemark.example/");
const QString TAboutBox::SupportAddress = QStringLiteral("support@orlemark.example");

namespace {

constexpr int IconSize = 48;

void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

} // namespace

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setTextColour(this, Qt::blue);
}

void TLinkLabel::setUnderlined(bool on)
{
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // The label counts as clicked only when the release lands inside it, so pressing on the label
    // and dragging off before releasing opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void TLinkLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    emit mouseEntered();
}

void TLinkLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    emit mouseLeft();
}

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("AboutBox");
    setWindowTitle("About Corvanite");

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    ProgramIcon = new QLabel(panel);
    ProgramIcon->setObjectName("ProgramIcon");
    // Falls back to the style's standard computer icon when the application has no window icon
    // set.
    const QIcon icon = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                                           : QApplication::windowIcon();
    ProgramIcon->setPixmap(icon.pixmap(IconSize, IconSize));
    ProgramIcon->setFixedSize(IconSize, IconSize);
    // Scaling makes a pixmap of any size fill the fixed 48 by 48 square.
    ProgramIcon->setScaledContents(true);

    ProductName = new QLabel("Corvanite Program", panel);
    ProductName->setObjectName("ProductName");
    QFont bold = ProductName->font();
    bold.setBold(true);
    ProductName->setFont(bold);

    Version = new QLabel("Version :", panel);
    Version->setObjectName("Version");
    Label1 = new QLabel(panel);
    Label1->setObjectName("Label1");
    Label2 = new QLabel("Date :", panel);
    Label2->setObjectName("Label2");
    Label3 = new QLabel(panel);
    Label3->setObjectName("Label3");
    // Only the two value labels are dark blue, which sets them apart from their captions.
    for (QLabel* value : { Label1, Label3 })
        setTextColour(value, QColor(0, 0, 128));

    // The web label shows just the host part of the address; a click still opens the full address.
    Label4 = new TLinkLabel(QUrl(WebAddress).host(), panel);
    Label4->setObjectName("Label4");
    Label5 = new TLinkLabel(SupportAddress, panel);
    Label5->setObjectName("Label5");

    auto* grid = new QGridLayout(panel);
    // Icon spans rows 0 and 1 of column 0. The name and both links span columns 1 and 2. Captions
    // sit in column 1 with their values in column 2, which takes all the spare width.
    grid->addWidget(ProgramIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(ProductName, 0, 1, 1, 2);
    grid->addWidget(Version, 1, 1);
    grid->addWidget(Label1, 1, 2);
    grid->addWidget(Label2, 2, 1);
    grid->addWidget(Label3, 2, 2);
    grid->addWidget(Label4, 3, 1, 1, 2);
    grid->addWidget(Label5, 4, 1, 1, 2);
    grid->setColumnStretch(2, 1);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addLayout(buttons);
    // SetFixedSize sizes the dialog to its contents and keeps the user from resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(Label4, &TLinkLabel::clicked, this, &TAboutBox::Label4Click);
    connect(Label5, &TLinkLabel::clicked, this, &TAboutBox::Label5Click);
    connect(Label4, &TLinkLabel::mouseEntered, this, &TAboutBox::Label4MouseEnter);
    connect(Label4, &TLinkLabel::mouseLeft, this, &TAboutBox::Label4MouseLeave);
    connect(Label5, &TLinkLabel::mouseEntered, this, &TAboutBox::Label5MouseEnter);
    connect(Label5, &TLinkLabel::mouseLeft, this, &TAboutBox::Label5MouseLeave);
}

TAboutBox::~TAboutBox()
{
    if (AboutBox == this)
        AboutBox = nullptr;
}

void TAboutBox::FormShow()
{
    // Version and date are read again on each show rather than once at construction.
    Label1->setText(VersionText(ProgramVersionNumber(), ProgramReleaseNumber));
    Label3->setText(QString::fromLatin1(ProgramBuildDate));
    // The mouse may have left the window while over a link: no leave event came then.
    Label4->setUnderlined(false);
    Label5->setUnderlined(false);
    OKButton->setFocus();
}

void TAboutBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore from minimised; only
    // a show the program makes refreshes the values, underlines and focus.
    if (!event->spontaneous())
        FormShow();
}

void TAboutBox::Label4Click()
{
    OpenUrl(QUrl(WebAddress));
}

void TAboutBox::Label5Click()
{
    // The support address is opened as a mailto URL rather than as a web address.
    OpenUrl(QUrl(QStringLiteral("mailto:") + SupportAddress));
}

void TAboutBox::Label4MouseEnter()
{
    // Each enter handler underlines its label, and the matching leave handler below removes the
    // underline.
    Label4->setUnderlined(true);
}

void TAboutBox::Label4MouseLeave()
{
    Label4->setUnderlined(false);
}

void TAboutBox::Label5MouseEnter()
{
    Label5->setUnderlined(true);
}

void TAboutBox::Label5MouseLeave()
{
    Label5->setUnderlined(false);
}
