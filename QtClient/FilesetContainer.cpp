#include "QtClient/FilesetContainer.h"

#include "QtClient/Catalog.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "platform/PlatformRoot.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaType>

#include <mutex>

namespace BV {

namespace {

std::mutex& rootMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& qaRootPath()
{
    static QString path;
    return path;
}

QString translated(const char* text)
{
    return QCoreApplication::translate("BV::FilesetContainer", text);
}

} // namespace

FilesetContainer::FilesetContainer(Catalog* catalog, uint catalogKey, uint version, uint filesetId, QString name,
                                   QString revisionName, FilesetStatusValue status, long statusTime)
    : m_catalog(catalog)
    , m_catalogKey(catalogKey)
    , m_version(version)
    , m_name(std::move(name))
    , m_revisionName(std::move(revisionName))
    , m_status(status)
    , m_statusTime(statusTime)
    , m_filesetId(filesetId)
{
    static std::once_flag registered;
    std::call_once(registered, [] { qRegisterMetaType<FilesetStatusValue>("FilesetStatusValue"); });
    if (m_catalog) {
        connect(this, &FilesetContainer::statusUpdated, m_catalog, &Catalog::filesetStatusChanged);
        connect(this, &FilesetContainer::rebootMessageChanged, m_catalog, &Catalog::rebootMessageChanged);
    }
}

FilesetContainer::~FilesetContainer() = default;

void FilesetContainer::setStatus(FilesetStatusValue status, float progress)
{
    if (progress == 0 && status == m_status)
        return;
    DLOG(DEBUG, "%1 changing status to %2", getNameOrIdOrBoth(true), status);
    m_status = status;
    m_statusTime = static_cast<long>(unitTestCurrentTime());
    emit statusUpdated(m_catalogKey, m_status, static_cast<uint>(m_statusTime), progress);
}

bool FilesetContainer::processFilesetProperties(QFile& file, qint64 length)
{
    const QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        return false;
    m_properties = PListDocument(bytes);
    m_patchInstaller = FilesetPropertyTools::readBool(m_properties, isPatchInstaller);
    return true;
}

QString FilesetContainer::getRootPath()
{
    std::lock_guard<std::mutex> lock(rootMutex());
    return qaRootPath().isEmpty() ? Platform::root() : qaRootPath();
}

void FilesetContainer::setQAGlobalRootPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(rootMutex());
    qaRootPath() = path;
}

QString FilesetContainer::getLogDescription(const QString& name, uint filesetId, const QString& revisionName,
                                            uint revisionId, bool both)
{
    QString text = translated("Fileset ") + name;
    if (name.isEmpty() || both)
        text += (name.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("ID ") + QString::number(filesetId);
    text += QStringLiteral(", ") + translated("revision ") + revisionName;
    if (revisionName.isEmpty() || both)
        text += (revisionName.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("ID ")
            + QString::number(revisionId);
    return text;
}

QString FilesetContainer::getNameOrIdOrBoth(bool both) const
{
    return getLogDescription(m_name, m_filesetId, m_revisionName, m_catalogKey, both);
}

} // namespace BV
