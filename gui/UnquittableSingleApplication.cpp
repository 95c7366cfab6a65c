#include "gui/UnquittableSingleApplication.h"

#include "core/foundation/DLog.h"

#include <QFile>

UnquittableSingleApplication::UnquittableSingleApplication(int& argc, char** argv)
    : QtSingleApplication(QLatin1String(kApplicationId), argc, argv)
{
}

bool UnquittableSingleApplication::event(QEvent* event)
{
    if (event->type() == QEvent::Close) {
        event->ignore();
        QApplication::closeAllWindows();
        return true;
    }
    return QApplication::event(event);
}

void UnquittableSingleApplication::loadStyleSheet(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DLOG(INFO, "Could not find: %1", path);
        return;
    }
    setStyleSheet(QString::fromUtf8(file.readAll()));
    DLOG(INFO, "Loaded custom style sheet.");
}
