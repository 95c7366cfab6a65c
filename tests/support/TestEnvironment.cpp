#include "tests/support/TestEnvironment.h"

#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace bvtest {

QString testRoot()
{
    return BV::Platform::root();
}

QString testPath(const QString& relative)
{
    return QDir(testRoot()).filePath(relative);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

} // namespace bvtest
