#include "QtClient/servers/StatusServerRequestExecutor.h"

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/FourCharCode.h"
#include "core/foundation/MachineHelpers.h"
#include "core/http/JsonHelpers.h"
#include "core/transport/MiniXML.h"

#include <QBuffer>
#include <QFile>
#include <QStringList>

#include <algorithm>

namespace BV {

StatusServerRequestExecutorInterface::~StatusServerRequestExecutorInterface() = default;

std::unique_ptr<StatusServerRequestExecutorInterface>
defaultRequestExecutorFactory(const MonitorRequest& request, const QByteArray& payload, const MonitorPeer& peer)
{
    return std::make_unique<StatusServerRequestExecutor>(BVSingleton<StatusServer>::instance(), request, payload,
                                                         peer);
}

MonitorRequestRead takeMonitorRequest(QIODevice& device, MonitorRequest& request, QByteArray& payload)
{
    if (device.bytesAvailable() < MonitorRequest::kSize)
        return MonitorRequestRead::Incomplete;
    QByteArray record = device.peek(MonitorRequest::kSize);
    if (record.size() < MonitorRequest::kSize)
        return MonitorRequestRead::Incomplete;
    QBuffer buffer(&record);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    MonitorRequest read;
    stream >> read;
    if (read.payloadLength > kMaxMonitorPayload)
        return MonitorRequestRead::TooLarge;
    if (device.bytesAvailable() < MonitorRequest::kSize + qint64(read.payloadLength))
        return MonitorRequestRead::Incomplete;
    device.skip(MonitorRequest::kSize);
    payload = device.read(read.payloadLength);
    request = read;
    return MonitorRequestRead::Taken;
}

StatusServerRequestExecutor::StatusServerRequestExecutor(StatusServer* server, const MonitorRequest& request,
                                                         const QByteArray& payload, const MonitorPeer& peer)
    : m_server(server)
    , m_request(request)
    , m_payload(payload)
    , m_peer(peer)
{
}

bool StatusServerRequestExecutor::handleRequest()
{
    if (m_request.magic != kMonitorMagic)
        return false;
    m_reply.code = m_request.code;
    m_reply.platform = clientPlatformTypeFromSystemVersion();
    m_reply.echoWord = m_request.echoWord;
    m_reply.format = m_request.format;

    const quint32 code = m_request.code;
    const bool changing = code == kMonitorExecute || code == kMonitorSetPreferences || code == kMonitorSendLog
        || code == kMonitorSendScriptLog;
    if (changing && !m_peer.mayChange) {
        DLOG(WARN, "Status monitor %1 may not send %2; not served", m_peer.description, convert4CharToString(code));
    } else if (code == kMonitorExecute) {
        if (m_request.parameter == kMonitorVerifyParameter)
            BVSingleton<PrefManager>::instance()->verifyRequested = true;
    } else if (code == kMonitorGetPreferences) {
        sendPreferences();
    } else if (code == kMonitorSendLog) {
        sendLogfile();
    } else if (code == kMonitorGetStatus) {
        sendStatus();
    } else if (code == kMonitorSetPreferences) {
        receivePreferences();
    } else if (code == kMonitorSendScriptLog) {
        sendScriptLogfile();
    }
    m_reply.payloadLength = static_cast<quint32>(m_replyPayload.size());
    return true;
}

void StatusServerRequestExecutor::setReplyPayload(const QVariantMap& map)
{
    m_replyPayload = m_request.format == kMonitorFormatJson ? jsonSerialize(QVariant(map)) : miniXMLFromQVariantMap(map);
}

void StatusServerRequestExecutor::sendStatus()
{
    setReplyPayload(m_server->toVariantMap());
}

QVariantMap StatusServerRequestExecutor::preferencesMap()
{
    const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    const PrefManager* settings = BVSingleton<PrefManager>::instance();
    QVariantMap map = settings->toClientMonitorFormat();
    // The key stays for the monitors that expect it; the password never leaves the daemon.
    map.insert(QStringLiteral("password"), QString());
    map.insert(QStringLiteral("clientPort"), settings->monitorPort);
    map.insert(QStringLiteral("kioskPort"), settings->kioskPort);
    map.insert(QStringLiteral("setFilesOwner"), settings->setUsersFilesOwner);
    return map;
}

void StatusServerRequestExecutor::sendPreferences()
{
    setReplyPayload(preferencesMap());
}

namespace {

// Reads the monitor's entries into the settings, naming each key whose value changed.
class PreferenceReader {
public:
    explicit PreferenceReader(const QByteArray& text)
        : m_text(text)
    {
    }

    template <typename Field>
    void number(const char* key, Field& field)
    {
        quint32 value = 0;
        if (miniXMLGetUint32(m_text, key, value) == kMiniXMLOk)
            store(key, field, static_cast<Field>(static_cast<qint32>(value)));
    }
    void flag(const char* key, bool& field)
    {
        quint32 value = 0;
        if (miniXMLGetUint32(m_text, key, value) == kMiniXMLOk)
            store(key, field, value != 0);
    }
    void number64(const char* key, qint64& field)
    {
        quint64 value = 0;
        if (miniXMLGetUint64(m_text, key, value) == kMiniXMLOk)
            store(key, field, static_cast<qint64>(value));
    }
    // An empty text is taken only when allowEmpty.
    void text(const char* key, QString& field, bool allowEmpty = true)
    {
        QString value;
        if (miniXMLGetUnicodeString(m_text, key, value) == kMiniXMLOk && (allowEmpty || !value.isEmpty()))
            store(key, field, value);
    }
    void host(const char* key, PrefManager::HostSetting& field)
    {
        QString value;
        if (miniXMLGetUnicodeString(m_text, key, value) != kMiniXMLOk)
            return;
        const QString before = field.value;
        field = value;
        if (field.value != before)
            m_changed.append(QString::fromLatin1(key));
    }

    QStringList changed() const { return m_changed; }

private:
    template <typename Field>
    void store(const char* key, Field& field, const Field& value)
    {
        if (field == value)
            return;
        field = value;
        m_changed.append(QString::fromLatin1(key));
    }

    const QByteArray& m_text;
    QStringList m_changed;
};

} // namespace

void StatusServerRequestExecutor::receivePreferences()
{
    PrefManager* settings = BVSingleton<PrefManager>::instance();
    PreferenceReader reader(m_payload);
    {
        const std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        reader.text("clientName", settings->clientName);
        // An empty password never replaces the one held: monitors only ever receive an empty one.
        reader.text("password", settings->password, false);
        reader.host("serverName", settings->server);
        reader.number("serverPort", settings->primaryPort);
        reader.number("clientPort", settings->monitorPort);
        reader.number("kioskPort", settings->kioskPort);
        reader.flag("vncManaged", settings->vncManaged);
        reader.flag("vncPromptClient", settings->vncPromptClient);
        reader.number("debugLevel", settings->debugLevel);
        reader.number("fsInterval", settings->fileCheckInterval);
        reader.number("tickleTime", settings->tickleInterval);
        reader.number("setFilesOwner", settings->setUsersFilesOwner);
        reader.number("syncComputerName", settings->syncComputerName);
        reader.flag("denyPersonalDataCollection", settings->denyPersonalDataCollection);
        reader.number("locationRefreshInterval", settings->locationRefreshInterval);
        reader.flag("boosterRouting", settings->boosterRouting);
        for (int index = 0; index < PrefManager::kBoosterCount; ++index) {
            PrefManager::Booster& booster = settings->boosters.at(static_cast<size_t>(index));
            reader.host(QByteArray("booster" + QByteArray::number(index + 1)).constData(), booster.host);
            reader.number(QByteArray("booster" + QByteArray::number(index + 1) + "Port").constData(), booster.port);
        }
        reader.number64("freeSpace", settings->freeSpaceMargin);
        settings->checkValidity();
        settings->writeConfig();
    }
    emit settings->preferencesChanged(settings);
    DLOG(INFO, "New preferences received from client monitor");
    if (dlog_level_enabled(INFO)) {
        const QStringList changed = reader.changed();
        DLOG(INFO, "Status monitor %1 changed the settings: %2", m_peer.description,
             changed.isEmpty() ? QStringLiteral("none") : changed.join(QStringLiteral(", ")));
    }
}

bool StatusServerRequestExecutor::readLogTail(const QString& path, QByteArray& tail)
{
    tail.clear();
    QFile file;
    QString error;
    if (!FileSystem::openRegularFileForReading(file, path, error, false))
        return false;
    return readLogTail(file, tail);
}

bool StatusServerRequestExecutor::readLogTail(QFile& file, QByteArray& tail)
{
    tail.clear();
    const qint64 size = file.size();
    if (size > kLogTailSize && !file.seek(size - kLogTailSize))
        return false;
    tail = file.read(kLogTailSize);
    return true;
}

void StatusServerRequestExecutor::sendLogfile()
{
    const QString path = PathTool::getLogfilePathForFileset(m_request.parameter);
    if (!readLogTail(path, m_replyPayload))
        DLOG(FATAL, "Cannot open log file: %1", path);
}

bool StatusServerRequestExecutor::isAcceptableScriptName(const QString& name)
{
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c.unicode() == 0 || c.category() == QChar::Other_Control;
    });
}

void StatusServerRequestExecutor::sendScriptLogfile()
{
    const QString name = QString::fromUtf8(m_payload);
    if (!isAcceptableScriptName(name))
        return;
    const QString path = File::getLogFilePath(m_request.parameter, name);
    if (!readLogTail(path, m_replyPayload))
        DLOG(FATAL, "Cannot open script log file: %1", path);
}

} // namespace BV
