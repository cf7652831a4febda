#include "setup/PlainTexts.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace {

class PlainTextRule : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every widget is polished before it is first shown.
        if (event->type() == QEvent::Polish) {
            if (auto* label = qobject_cast<QLabel*>(watched))
                label->setTextFormat(Qt::PlainText);
        }
        return false;
    }
};

} // namespace

void ShowTextsPlain()
{
    // Goes with the application that owns it.
    static QPointer<PlainTextRule> rule;
    if (!qApp || rule)
        return;
    rule = new PlainTextRule(qApp);
    qApp->installEventFilter(rule);
}
