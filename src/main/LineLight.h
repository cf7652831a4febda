#pragma once
// A 15 by 15 pixel circle in the status bar that shows one modem line: red while the line is on, white while
// off.
#include <QWidget>

class TLineLight : public QWidget {
    Q_OBJECT
public:
    explicit TLineLight(const QString& name, QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return m_on; }
    // The brush colour the light is painted with now.
    QColor brushColor() const;

    static constexpr int Diameter = 15;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = false;
};
