#include "kiosk/config/BvcldConfigurationService.h"

#include "core/plist/PListSettingsFormat.h"
#include "kiosk/async/RegularFile.h"
#include "platform/PlatformRoot.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>

#include <limits>

#include <sys/stat.h>

namespace kiosk {

// ---- Reading the keys ------------------------------------------------------------------------

BvcldConfigurationService::BvcldConfigurationService()
    : m_logger(getPrefixLogger(QStringLiteral("[config] ")))
{
}

QFuture<BvcldAppConfiguration> BvcldConfigurationService::getConfiguration()
{
    try {
        return readyFuture(readConfiguration());
    } catch (...) {
        return failedFuture<BvcldAppConfiguration>(std::current_exception());
    }
}

BvcldAppConfiguration BvcldConfigurationService::readConfiguration()
{
    m_logger.d(QStringLiteral("loading configuration"));
    BvcldAppConfiguration configuration;
    try {
        open();
        configuration.server = text(QStringLiteral("server"), configuration.server);
        configuration.kioskPort = integer(QStringLiteral("kioskPort"), configuration.kioskPort);
        configuration.monitorPort = integer(QStringLiteral("monitorPort"), configuration.monitorPort);
        configuration.primaryPort = integer(QStringLiteral("primaryPort"), configuration.primaryPort);
        configuration.debugLevel = integer(QStringLiteral("debugLevel"), configuration.debugLevel);
        configuration.fileCheckInterval = integer(QStringLiteral("fileCheckInterval"), configuration.fileCheckInterval);
        configuration.tickleInterval = integer(QStringLiteral("tickleInterval"), configuration.tickleInterval);
        for (int n = 1; n <= BvcldAppConfiguration::kBoosterCount; ++n)
            configuration.boosters[n - 1] = _loadBooster(n);
    } catch (const ConfigReaderException&) {
        m_values.clear();
        m_logger.e(QStringLiteral("failed to load configuration, falling back to defaults"),
                   LoggedError::fromException(std::current_exception()));
        return BvcldAppConfiguration();
    } catch (...) {
        m_values.clear();
        throw;
    }
    m_values.clear();
    m_logger.d(QStringLiteral("configuration loaded"));
    if (m_logger.isLoggable(LogLevel::finest))
        m_logger.v(configuration.toString());
    return configuration;
}

BoosterConfig BvcldConfigurationService::_loadBooster(int n)
{
    const QString key = QStringLiteral("booster%1").arg(n);
    BoosterConfig booster;
    booster.host = text(key, booster.host);
    booster.port = integer(key + QStringLiteral("Port"), booster.port);
    return booster;
}

QString BvcldConfigurationService::text(const QString& key, const QString& defaultValue)
{
    const auto found = m_values.constFind(key);
    if (found == m_values.cend() || found->isNull())
        return defaultValue;
    if (found->typeId() == QMetaType::QString)
        return found->toString();
    logger().w(QStringLiteral("expected the key \"%1\" to be a string").arg(key));
    return defaultValue;
}

qint64 BvcldConfigurationService::integer(const QString& key, qint64 defaultValue)
{
    const auto found = m_values.constFind(key);
    if (found == m_values.cend() || found->isNull())
        return defaultValue;
    switch (found->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return found->toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (found->toULongLong() <= static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return found->toLongLong();
        break;
    default:
        break;
    }
    logger().w(QStringLiteral("expected the key \"%1\" to be an integer").arg(key));
    return defaultValue;
}

// ---- The file --------------------------------------------------------------------------------

BvcldConfigurationServiceMac::BvcldConfigurationServiceMac(QObject* parent)
    : QObject(parent)
{
}

QString BvcldConfigurationServiceMac::settingsPath()
{
    return BV::Platform::path(QStringLiteral("/usr/local/etc/bvcld.plist"));
}

bool BvcldConfigurationServiceMac::_isBinaryPlist(const QByteArray& bytes)
{
    return bytes.size() >= 6 && bytes.startsWith("bplist");
}

void BvcldConfigurationServiceMac::open()
{
    const QString path = settingsPath();
    QByteArray bytes;
    try {
        bytes = readRegularFile(path, kMaxFileSize);
    } catch (const FileReadException& error) {
        throw ConfigReaderException(
            QStringLiteral("Failed to read configuration file at %1: %2").arg(path, error.message()));
    }
    values() = _readPlistAsMap(bytes);
}

QVariantMap BvcldConfigurationServiceMac::_readPlistAsMap(const QByteArray& bytes) const
{
    if (!_isBinaryPlist(bytes)) {
        if (!QByteArrayView(bytes).isValidUtf8())
            throw ConfigReaderException(
                QStringLiteral("Expected configuration file to be in UTF-8: malformed UTF-8 sequence"));
        // Empty text is no property list.
        if (bytes.isEmpty())
            throw ConfigReaderException(QStringLiteral("Failed to parse configuration file: the file is empty"));
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap keys;
    PListDocument::ReadFailure failure;
    if (!BV::readPListSettings(buffer, keys, &failure)) {
        if (failure.notADictionary)
            throw ConfigReaderException(QStringLiteral("Expected configuration file to contain key-value pairs"));
        throw ConfigReaderException(QStringLiteral("Failed to parse configuration file: ") + failure.reason);
    }
    return keys;
}

// ---- Watching --------------------------------------------------------------------------------

namespace {

// What tells one version of the file from another.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    static FileStamp of(const QString& path)
    {
        FileStamp stamp;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modifiedSeconds = info.st_mtim.tv_sec;
        stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
        stamp.changedSeconds = info.st_ctim.tv_sec;
        stamp.changedNanoseconds = info.st_ctim.tv_nsec;
        return stamp;
    }

    bool operator==(const FileStamp&) const = default;
};

// One listener's watch of the folder and the file.
class SettingsFileWatch : public QObject {
public:
    SettingsFileWatch(BvcldConfigurationServiceMac* service,
                      std::shared_ptr<StreamController<BvcldAppConfiguration>> controller)
        : QObject(service)
        , m_service(service)
        , m_controller(std::move(controller))
        , m_path(BvcldConfigurationServiceMac::settingsPath())
        , m_folder(QFileInfo(m_path).absolutePath())
    {
    }

    // False when the folder does not exist: the stream has ended.
    bool start()
    {
        if (!QFileInfo(m_folder).isDir()) {
            logger().v(QStringLiteral("config directory does not exist; not tracking config changes"));
            m_controller->close();
            return false;
        }
        if (!m_watcher) {
            m_watcher = new QFileSystemWatcher(this);
            connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { changed(); });
            connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { changed(); });
            m_stamp = FileStamp::of(m_path);
        }
        watchPaths();
        return true;
    }

private:
    void watchPaths()
    {
        if (!m_watcher->directories().contains(m_folder))
            m_watcher->addPath(m_folder);
        // A file replaced by a rename is a new file to watch.
        if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
            m_watcher->addPath(m_path);
    }

    void changed()
    {
        const FileStamp stamp = FileStamp::of(m_path);
        if (stamp != m_stamp) {
            m_stamp = stamp;
            m_controller->add(m_service->readConfiguration());
        }
        if (!m_controller->hasListener())
            return;
        // The watch of a removed folder has ended: watch it anew, which ends the stream when
        // the folder is gone for good.
        if (!start())
            deleteLater();
    }

    BvcldConfigurationServiceMac* m_service;
    std::shared_ptr<StreamController<BvcldAppConfiguration>> m_controller;
    QString m_path;
    QString m_folder;
    QFileSystemWatcher* m_watcher = nullptr;
    FileStamp m_stamp;
};

} // namespace

Stream<BvcldAppConfiguration> BvcldConfigurationServiceMac::onUpdate()
{
    QPointer<BvcldConfigurationServiceMac> self(this);
    return Stream<BvcldAppConfiguration>([self](StreamListener<BvcldAppConfiguration> listener) {
        auto controller = std::make_shared<StreamController<BvcldAppConfiguration>>();
        StreamSubscription subscription = controller->stream().listen(std::move(listener));
        if (!self) {
            controller->close();
            return subscription;
        }
        QPointer<SettingsFileWatch> watch = new SettingsFileWatch(self, controller);
        controller->setOnCancel([watch] {
            if (watch)
                watch->deleteLater();
        });
        if (!watch->start())
            watch->deleteLater();
        return subscription;
    });
}

} // namespace kiosk
