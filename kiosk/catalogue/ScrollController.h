#pragma once

// The scroll position of one scroll area along one axis, for whoever places the area and for
// whoever needs its extent: the area attaches itself, and the controller tells of every change
// of the position or the range.

#include <QAbstractScrollArea>
#include <QObject>
#include <QPointer>

class QScrollBar;

namespace kiosk {

class ScrollController : public QObject {
    Q_OBJECT
public:
    explicit ScrollController(Qt::Orientation orientation, QObject* parent = nullptr);

    Qt::Orientation orientation() const { return m_orientation; }

    // Follows the area's scroll bar of this orientation; a later area takes the place of the
    // first. The controller lets go when the area goes away.
    void attach(QAbstractScrollArea* area);
    void detach();
    bool hasClients() const { return !m_area.isNull(); }
    QAbstractScrollArea* area() const { return m_area.data(); }
    // The area's bar; null when detached.
    QScrollBar* scrollBar() const;

    // 0 when detached.
    int offset() const;
    int maxScrollExtent() const;
    void jumpTo(int offset);

signals:
    void changed();

private:
    Qt::Orientation m_orientation;
    QPointer<QAbstractScrollArea> m_area;
    QMetaObject::Connection m_valueConnection;
    QMetaObject::Connection m_rangeConnection;
};

} // namespace kiosk
