#pragma once

// Marks an event on the MDM web service's dashboard in two steps: a point annotation now, later
// turned into a region that ends at the time of the update. Both steps run on the global thread
// pool; the caller never waits. Used from one thread.

#include <QFuture>
#include <QList>
#include <QString>

namespace BV {

class DashboardAnnotationHandler {
public:
    static DashboardAnnotationHandler* instance();

    DashboardAnnotationHandler();

    // Creates a point annotation at the current time; its id becomes the one updates use.
    void createSingleAnnotation(const QList<QString>& tags, const QString& description);
    // Turns the latest created annotation into a region ending now (the time of this call);
    // nothing when none was created.
    void updateAnnotation(const QList<QString>& tags, const QString& description);

    // The id of the latest create (0 when none was obtained); canceled before any create.
    QFuture<long long> annotationId() const { return m_annotationId; }

private:
    QFuture<long long> m_annotationId;
};

} // namespace BV
