#pragma once

// Keeps the policy the management server assigns to the machine: the payloads in
// "policy.data", the kiosk settings file written from the kiosk payload, the software-update
// payloads, one state record per applied payload kind and fileset, and the result of the
// blocker script that holds processing back. The server connection owns it; main thread only.
//
// The policy files are root's: the folder is 0755, the files 0600 and written in one step, and
// a "policy.data" that another user could have written is not read, since it names the script
// that root runs.

#include "QtClient/policies/Policy.h"
#include "QtClient/policies/PolicyPayloads.h"
#include "records/BVIPolicy.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class PolicyManager : public QObject {
    Q_OBJECT

public:
    // Loads "policy.data" and applies it, then reads the state records of "policy.state"
    // (or, when that is absent, of the older "policy.states").
    explicit PolicyManager(QObject* parent = nullptr);
    ~PolicyManager() override;

    // The folder of the policy files ("/private/var/Brevane" under the platform root).
    static QString policyFolder();
    // The kiosk settings file: BVCLD_KIOSK_SETTINGS_PATH when set and not empty, else the
    // file inside the kiosk bundle.
    static QString kioskSettingsPath();

    // True when the blocker script blocks processing. Without force a result at most
    // 299,999 ms old is given again without a run.
    bool executeBlockerScript(bool force);
    // Makes the next executeBlockerScript run the script.
    void clearBlockerScriptCache();

    // Every state record, by payload kind and then fileset id.
    QList<BVIPolicy> policyInfo() const;
    // Removes the records of that kind; when there were any, saves the states and signals it.
    void removePolicy(const BVIPolicy::EPayload& kind);
    // Stores the payload under its fileset id; a new fileset id saves the states and signals.
    void updateSoftwareUpdatePolicies(const SoftwareUpdatePayload* payload);
    // Sets the blocker-script record of that fileset to blocked; saves and signals unless
    // nothing changed.
    void updateBlockerScriptRestriction(const BVIPolicy::EPayload& kind, bool blocked, unsigned int filesetId);
    // Empties the software-update payloads (no save, no signal).
    void removeSoftwareUpdatePolicy();
    // The software-update payloads by fileset id.
    const QMap<quint32, SoftwareUpdatePayload>& softwareUpdatePayloads() const { return m_softwareUpdates; }
    // Writes "policy.state" from the state records.
    void saveState();
    // Brings the kiosk settings file and its two images in line with the payload; without one
    // (null) deletes the settings file.
    void applyKioskPolicy(const KioskPayload* payload);

public slots:
    // Stores the policy in "policy.data" and applies it.
    void newPolicy(const Policy& policy);

signals:
    void policyChanged();
    void qa_blocker_script_run();

private:
    using StateMap = QMap<BVIPolicy::EPayload, QMap<quint32, BVIPolicy>>;
    // The records of "policy.state", or of "policy.states" when that is absent.
    static StateMap storedStates();
    // Adds a record of that kind for the fileset unless one is there.
    void addStateRecord(BVIPolicy::EPayload kind, quint32 filesetId, bool active);

    BlockerScriptPayload m_blockerScriptPayload;
    StateMap m_states;
    QMap<quint32, SoftwareUpdatePayload> m_softwareUpdates;
    QDateTime m_lastBlockerRun;
    bool m_lastBlockerResult = false;
};

// Brings one key of the settings object in line with the payload: set from the getter when the
// payload has the key and the object's value, converted to T, differs; removed when the
// payload lacks it. Sets changed when the object changed.
template <typename T>
void updateSettingsField(QJsonObject& object, const QString& key, const KioskPayload& payload,
                         bool (KioskPayload::*has)() const, T (KioskPayload::*get)() const, bool& changed)
{
    if (!(payload.*has)()) {
        if (object.contains(key)) {
            object.remove(key);
            changed = true;
        }
        return;
    }
    const T wanted = (payload.*get)();
    if (object.contains(key) && object.value(key).toVariant().value<T>() == wanted)
        return;
    object.insert(key, wanted);
    changed = true;
}

// The payloads of a kiosk policy, owned by the caller: a general payload named name, then a
// kiosk payload with "app_name" when appName is not empty.
QList<PolicyPayload*> createKioskPolicy(const QString& name, const QString& appName);
