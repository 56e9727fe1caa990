// SPDX-License-Identifier: MIT
#include "storagetip.h"

#include <datetimetext.h>
#include <linkcontroller.h>

#include <pirolan/controltext.h>

#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

namespace {

// Each of the link's four states has its own first line of the tip; the empty return after the
// switch is reached only for a value that is none of the named states.
QString linkText(LinkController::State state)
{
    switch (state) {
    case LinkController::State::Idle:
        return QStringLiteral("Нет связи");
    case LinkController::State::Connecting:
        return QStringLiteral("Соединение…");
    case LinkController::State::Linked:
        return QStringLiteral("Связь есть");
    case LinkController::State::Stopping:
        return QStringLiteral("Остановка");
    }
    return {};
}

} // namespace

// The panel is the QObject parent, so the tip is deleted along with the panel.
StorageTip::StorageTip(const LinkController &link, QWidget *panel, std::function<bool()> saveOn)
    : QObject(panel)
    , m_link(link)
    , m_panel(panel)
    , m_saveOn(std::move(saveOn))
{
    // As the panel's event filter, the tip receives the panel's ToolTip events and builds the text
    // at that moment.
    panel->installEventFilter(this);
    // Only the first field of each reading is kept as T1; value(0) gives an empty string for an
    // empty list, which text() shows as "нет показаний".
    connect(&link, &LinkController::valuesShown, this,
        [this](const QStringList &values) { m_lastT1 = values.value(0); });
}

QString StorageTip::text() const
{
    QStringList lines;
    lines << linkText(m_link.state());
    lines << QStringLiteral("База: %1")
                 .arg(m_link.target().isEmpty() ? QStringLiteral("не выбрана") : m_link.target());
    // m_saveOn is called on each build, so the tip shows whether "Save SQL" is ticked right now.
    lines << (m_saveOn() ? QStringLiteral("Сохранение включено (Save SQL)")
                         : QStringLiteral("Сохранение выключено"));
    QString stored = QStringLiteral("Сохранено сегодня: %1").arg(m_link.storedTodayText());
    // The last one's time of day; its date only when it was not today (a link over midnight
    // counts again from zero).
    const QDateTime last = m_link.lastStoredAt();
    // An invalid time means nothing has been stored yet, so only the count is shown.
    if (last.isValid()) {
        stored += QStringLiteral(", последнее: %1")
                      .arg(last.date() == QDate::currentDate() ? longTimeText(last.time())
                                                               : dateTimeText(last));
    }
    lines << stored;
    lines << QStringLiteral("В очереди: %1").arg(m_link.backlog());
    // The meter's bytes: a control character among them is shown written out.
    lines << QStringLiteral("T1: %1").arg(
        m_lastT1.isEmpty() ? QStringLiteral("нет показаний") : escapedControls(m_lastT1));
    return lines.join(QLatin1Char('\n'));
}

bool StorageTip::eventFilter(QObject *watched, QEvent *event)
{
    // Handing back true stops Qt's own tooltip for the panel; a ToolTip event is a QHelpEvent,
    // which makes the cast valid.
    if (watched == m_panel && event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), m_panel);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
