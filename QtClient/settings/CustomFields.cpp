#include "QtClient/settings/CustomFields.h"

#include <QFile>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace BV {

const QStringList& defaultOldCF()
{
    // A function-local static: its first initialisation is safe against concurrent callers.
    static const QStringList fields { QStringLiteral("department"), QStringLiteral("building"),
                                      QStringLiteral("location"), QStringLiteral("monitor_id") };
    return fields;
}

void writeEmptyCustomFieldValues(QSettings& settings, const QStringList& keys)
{
    for (const QString& key : keys)
        settings.setValue(key, QVariant());
}

bool createCustomFieldFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    ::close(fd);
    QSettings settings(path, QSettings::IniFormat);
    writeEmptyCustomFieldValues(settings, defaultOldCF());
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace BV
