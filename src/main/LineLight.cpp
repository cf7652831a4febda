/*
 * Draws one modem-line light as a fixed-size circle with a dark grey outline, filled red while on
 * and white while off.
 */
#include "main/LineLight.h"

#include <QPainter>

TLineLight::TLineLight(const QString& name, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
    setFixedSize(Diameter, Diameter);
    setToolTip(name);
}

void TLineLight::setOn(bool on)
{
    // Setting the same state again returns early, so no repaint is queued.
    if (on == m_on)
        return;
    m_on = on;
    update();
}

QColor TLineLight::brushColor() const
{
    return m_on ? QColor(255, 0, 0) : QColor(255, 255, 255);
}

void TLineLight::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(brushColor());
    // The half-pixel inset keeps the antialiased outline inside the widget: with Diameter 15 the
    // circle spans 0.5 to 14.5.
    p.drawEllipse(QRectF(0.5, 0.5, Diameter - 1, Diameter - 1));
}
