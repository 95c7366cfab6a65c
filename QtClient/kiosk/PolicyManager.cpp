#include "QtClient/kiosk/PolicyManager.h"

#include "core/filesystem/FileSystem.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kPayloadsKey = QStringLiteral("payloads");
const QString kStatesKey = QStringLiteral("states");
constexpr qint64 kBlockerCacheMs = 300000;

QString policyFile(const QString& name)
{
    return QDir(PolicyManager::policyFolder()).filePath(name);
}

} // namespace

PolicyManager::PolicyManager(QObject* parent)
    : QObject(parent)
{
    const PListDocument stored = PListDocument::fromPath(policyFile(QStringLiteral("policy.data")), false);
    newPolicy(Policy::fromVariant(stored.value(kPayloadsKey).toList()));
    readStates();
}

PolicyManager::~PolicyManager() = default;

QString PolicyManager::policyFolder()
{
    return BV::Platform::path(QStringLiteral("/private/var/Brevane"));
}

QString PolicyManager::kioskSettingsPath()
{
    const QString configured = qEnvironmentVariable("BVCLD_KIOSK_SETTINGS_PATH");
    if (!configured.isEmpty())
        return configured;
    return BV::Platform::path(
        QStringLiteral("/usr/local/sbin/Brevane.app/Contents/MacOS/Brevane Kiosk.app/Contents/custom/settings.json"));
}

void PolicyManager::readStates()
{
    const PListDocument document = PListDocument::fromPath(policyFile(QStringLiteral("policy.states")), false);
    const QVariantMap states = document.value(kStatesKey).toMap();
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        const BVIPolicy::EPayload kind = BVIPolicy::convertFromValuePayload(it.key());
        const QVariantList records = it.value().typeId() == QMetaType::QVariantList ? it.value().toList()
                                                                                     : QVariantList { it.value() };
        for (const QVariant& record : records) {
            const BVIPolicy state = BVIPolicy::fromVariant(record.toMap());
            m_states[kind].insert(quint32(state.getFileset_id()), state);
        }
    }
}

void PolicyManager::newPolicy(const Policy& policy)
{
    PListDocument data;
    data.insert(kPayloadsKey, policy.toVariant());
    QDir().mkpath(policyFolder());
    data.save(policyFile(QStringLiteral("policy.data")), true);

    // No payload type is known, so the policy holds no blocker-script, kiosk or software-update
    // payload.
    m_blockerScriptPayload.clear();
    removePolicy(BVIPolicy::EPayload::Blocker_script);
    m_lastBlockerRun = QDateTime();
    applyKioskPolicy(nullptr);
    removePolicy(BVIPolicy::EPayload::Kiosk_policy);
    removePolicy(BVIPolicy::EPayload::Software_Update_Policy);
}

bool PolicyManager::executeBlockerScript(bool force)
{
    const QDateTime now = BV::Clock::current().now();
    if (!force && m_lastBlockerRun.isValid() && m_lastBlockerRun.msecsTo(now) < kBlockerCacheMs)
        return m_lastBlockerResult;

    const QString script = m_blockerScriptPayload.value(QStringLiteral("script")).toString();
    const QString extension = m_blockerScriptPayload.value(QStringLiteral("scriptExtension")).toString();
    const bool usable = !script.isEmpty()
        && (extension == QLatin1String("sh") || extension == QLatin1String("py") || extension == QLatin1String("pl"));
    bool blocked = false;
    if (!usable) {
        removePolicy(BVIPolicy::EPayload::Blocker_script);
        if (!m_blockerScriptPayload.isEmpty()) {
            if (script.isEmpty())
                DLOG(FATAL, "PolicyManager::executeBlockerScript: Provided script is empty");
            else
                DLOG(FATAL, "PolicyManager::executeBlockerScript: Provided script is incompatible, extension: %1",
                     extension);
        }
    }
    // A usable script comes only with a blocker-script payload, whose type and run are not
    // part of this build.
    m_lastBlockerResult = blocked;
    m_lastBlockerRun = now;
    return blocked;
}

void PolicyManager::clearBlockerScriptCache()
{
    m_lastBlockerRun = QDateTime();
}

QList<BVIPolicy> PolicyManager::policyInfo() const
{
    QList<BVIPolicy> info;
    for (const QMap<quint32, BVIPolicy>& records : m_states)
        info += records.values();
    return info;
}

void PolicyManager::removePolicy(const BVIPolicy::EPayload& kind)
{
    if (!m_states.contains(kind))
        return;
    m_states.remove(kind);
    saveState();
    emit policyChanged();
}

void PolicyManager::saveState()
{
    QVariantMap states;
    for (auto kind = m_states.cbegin(); kind != m_states.cend(); ++kind) {
        QVariantMap records;
        for (auto record = kind->cbegin(); record != kind->cend(); ++record)
            records.insert(QString::number(record.key()), record->fieldMap());
        states.insert(BVIPolicy::convertToValuePayload(kind.key()), records);
    }
    PListDocument document;
    document.insert(kStatesKey, states);
    QDir().mkpath(policyFolder());
    document.save(policyFile(QStringLiteral("policy.state")), true);
}

void PolicyManager::applyKioskPolicy(const PolicyPayload* payload)
{
    if (payload)
        return; // the kiosk payload type is not part of this build
    const QString path = kioskSettingsPath();
    if (!QFileInfo::exists(path))
        return;
    DLOG(INFO, "[%1] No Kiosk policy associated. Deleting %2", "applyKioskPolicy", path);
    BV::FileSystem::deleteFileAtPath(path);
}
