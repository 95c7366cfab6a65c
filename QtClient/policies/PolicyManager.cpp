#include "QtClient/policies/PolicyManager.h"

#include "QtClient/policies/BlockerScriptRunner.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Registered.h"
#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPayloadsKey = QStringLiteral("payloads");
const QString kStatesKey = QStringLiteral("states");
const QString kDataFile = QStringLiteral("policy.data");
const QString kStateFile = QStringLiteral("policy.state");
const QString kLegacyStateFile = QStringLiteral("policy.states");
constexpr qint64 kBlockerCacheMs = 300000;
constexpr int kBlockerWaitSeconds = 30;
constexpr quint16 kPolicyFileMode = 0600;

QString policyFile(const QString& name)
{
    return QDir(PolicyManager::policyFolder()).filePath(name);
}

// The policy folder, made root's and 0755 whether or not it was there.
void preparePolicyFolder()
{
    const QString folder = PolicyManager::policyFolder();
    QDir().mkpath(folder);
    const QByteArray native = QFile::encodeName(folder);
    if (::geteuid() == 0 && ::chown(native.constData(), 0, 0) != 0)
        DLOG(FATAL, "PolicyManager: cannot give %1 to root", folder);
    ::chmod(native.constData(), 0755);
}

void savePolicyFile(const QString& name, const PListDocument& document)
{
    const QByteArray bytes = document.toData(true);
    if (bytes.isEmpty()) // refused by the writer, which logged why; the old file stays
        return;
    preparePolicyFolder();
    BV::FileSystem::writeFileAtomically(policyFile(name), bytes, kPolicyFileMode);
}

// "policy.data" names a script that root runs: only a regular file of the daemon's own user
// (root) that nobody else may write is read.
PListDocument readPolicyData()
{
    const QString path = policyFile(kDataFile);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return PListDocument();
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        DLOG(FATAL, "PolicyManager: %1 is not a file of root's that only root may write; it is not read", path);
        return PListDocument();
    }
    return PListDocument::fromPath(path, false);
}

BVIPolicy makeRecord(BVIPolicy::EPayload kind, quint32 filesetId, bool active)
{
    BVIPolicy record;
    if (kind != BVIPolicy::EPayload::Blocker_script)
        record.setPolicy_type(BVIPolicy::EPolicy_type::Configuration);
    record.setPayload(kind);
    record.setLast_update(BV::Clock::current().now());
    record.setIs_active(active);
    record.setFileset_id(filesetId);
    return record;
}

} // namespace

PolicyManager::PolicyManager(QObject* parent)
    : QObject(parent)
{
    // Read before the stored policy is applied, which may save the states it makes.
    const StateMap stored = storedStates();
    newPolicy(Policy::fromVariant(readPolicyData().value(kPayloadsKey).toList()));
    for (auto kind = stored.cbegin(); kind != stored.cend(); ++kind) {
        for (auto record = kind->cbegin(); record != kind->cend(); ++record)
            m_states[kind.key()].insert(record.key(), record.value());
    }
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

PolicyManager::StateMap PolicyManager::storedStates()
{
    StateMap stored;
    // What saveState writes: per kind, a map from fileset id to record.
    if (QFileInfo::exists(policyFile(kStateFile))) {
        const PListDocument document = PListDocument::fromPath(policyFile(kStateFile), false);
        const QVariantMap states = document.value(kStatesKey).toMap();
        for (auto kind = states.cbegin(); kind != states.cend(); ++kind) {
            const BVIPolicy::EPayload payload = BVIPolicy::convertFromValuePayload(kind.key());
            const QVariantMap records = kind.value().toMap();
            for (auto record = records.cbegin(); record != records.cend(); ++record) {
                const BVIPolicy state = BVIPolicy::fromVariant(record.value().toMap());
                stored[payload].insert(quint32(state.getFileset_id()), state);
            }
        }
        return stored;
    }
    // The older file: per kind, a list of records or a single record.
    const PListDocument document = PListDocument::fromPath(policyFile(kLegacyStateFile), false);
    const QVariantMap states = document.value(kStatesKey).toMap();
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        const BVIPolicy::EPayload kind = BVIPolicy::convertFromValuePayload(it.key());
        const QVariantList records = it.value().typeId() == QMetaType::QVariantList ? it.value().toList()
                                                                                     : QVariantList { it.value() };
        for (const QVariant& record : records) {
            const BVIPolicy state = BVIPolicy::fromVariant(record.toMap());
            stored[kind].insert(quint32(state.getFileset_id()), state);
        }
    }
    return stored;
}

void PolicyManager::addStateRecord(BVIPolicy::EPayload kind, quint32 filesetId, bool active)
{
    QMap<quint32, BVIPolicy>& records = m_states[kind];
    if (!records.contains(filesetId))
        records.insert(filesetId, makeRecord(kind, filesetId, active));
}

void PolicyManager::newPolicy(const Policy& policy)
{
    PListDocument data;
    data.insert(kPayloadsKey, policy.toVariant());
    savePolicyFile(kDataFile, data);

    // A new blocker payload is merged into the stored one: keys it lacks keep their values.
    if (const BlockerScriptPayload* blocker = policy.payload<BlockerScriptPayload>()) {
        const QVariantMap entries = blocker->toVariant();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            m_blockerScriptPayload.insert(it.key(), it.value());
    } else {
        m_blockerScriptPayload.clear();
        removePolicy(BVIPolicy::EPayload::Blocker_script);
    }
    m_lastBlockerRun = QDateTime();

    if (const KioskPayload* kiosk = policy.payload<KioskPayload>()) {
        applyKioskPolicy(kiosk);
        addStateRecord(BVIPolicy::EPayload::Kiosk_policy, kiosk->fsId(), true);
    } else {
        applyKioskPolicy(nullptr);
        removePolicy(BVIPolicy::EPayload::Kiosk_policy);
    }

    const QList<const SoftwareUpdatePayload*> updates = policy.payloads<SoftwareUpdatePayload>();
    for (const SoftwareUpdatePayload* update : updates) {
        updateSoftwareUpdatePolicies(update);
        addStateRecord(BVIPolicy::EPayload::Software_Update_Policy, update->fsId(), false);
    }
    if (updates.isEmpty()) {
        removeSoftwareUpdatePolicy();
        removePolicy(BVIPolicy::EPayload::Software_Update_Policy);
    }
}

bool PolicyManager::executeBlockerScript(bool force)
{
    const QDateTime now = BV::Clock::current().now();
    if (!force && m_lastBlockerRun.isValid() && m_lastBlockerRun.msecsTo(now) < kBlockerCacheMs)
        return m_lastBlockerResult;

    const QString script = m_blockerScriptPayload.script();
    const QString extension = m_blockerScriptPayload.scriptExtension();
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
    } else {
        gpb_client::FileToExecute run;
        run.set_id(1);
        run.set_wait(true);
        run.set_wait_seconds(kBlockerWaitSeconds);
        for (const QString& argument : m_blockerScriptPayload.arguments())
            run.add_arguments(argument.toStdString());
        const QMap<QString, QString> environment = m_blockerScriptPayload.environment();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            gpb_client::EnvironmentVariable* variable = run.add_env_variables();
            variable->set_name(it.key().toStdString());
            variable->set_value(it.value().toStdString());
        }
        const QString path = QStringLiteral("%1/blocker_script.%2").arg(QStringLiteral("/private/var/Brevane"), extension);
        // A run that raises holds processing back, as a script that does not start does.
        QString failure;
        int code = -1;
        try {
            BV::BlockerScriptRunner* runner = BV::Registered<BV::BlockerScriptRunner>::registered();
            if (!runner)
                throw std::runtime_error("no script runner");
            code = runner->runBlockerScript(path, run, script.toUtf8());
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (!failure.isNull()) {
            DLOG(FATAL, "PolicyManager::executeBlockerScript: Failed to run blocker script: %1", failure);
            blocked = true;
        } else {
            DLOG(TRACE, "Blocker script run, exit code = %1", code);
            blocked = code != 0;
            updateBlockerScriptRestriction(BVIPolicy::EPayload::Blocker_script, blocked, m_blockerScriptPayload.fsId());
            emit qa_blocker_script_run();
        }
    }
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

void PolicyManager::updateSoftwareUpdatePolicies(const SoftwareUpdatePayload* payload)
{
    if (!payload)
        return;
    const quint32 filesetId = payload->fsId();
    const bool known = m_softwareUpdates.contains(filesetId);
    m_softwareUpdates.insert(filesetId, *payload);
    if (known)
        return;
    saveState();
    emit policyChanged();
}

void PolicyManager::removeSoftwareUpdatePolicy()
{
    m_softwareUpdates.clear();
}

void PolicyManager::updateBlockerScriptRestriction(const BVIPolicy::EPayload& kind, bool blocked,
                                                   unsigned int filesetId)
{
    const bool kindKnown = m_states.contains(kind);
    QMap<quint32, BVIPolicy>& records = m_states[kind];
    const bool recordKnown = records.contains(filesetId);
    BVIPolicy& record = records[filesetId];
    if (!kindKnown || !recordKnown)
        record.setPayload(kind);
    if (!kindKnown) {
        record.setIs_active(blocked);
        record.setFileset_id(filesetId);
    } else {
        const bool activeChanged = record.getIs_active() != blocked;
        record.setIs_active(blocked);
        const bool idChanged = quint32(record.getFileset_id()) != filesetId;
        record.setFileset_id(filesetId);
        if (!activeChanged && !idChanged)
            return;
    }
    record.setLast_update(BV::Clock::current().now());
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
    savePolicyFile(kStateFile, document);
}
