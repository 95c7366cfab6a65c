#pragma once

// Keeps the policy the management server assigns to the machine: the payloads in
// "policy.data", one state record per applied payload kind and fileset, and the result of the
// blocker script that holds processing back. The server connection owns it; main thread only.
//
// This build knows no payload type yet: every policy it applies is one without blocker-script,
// kiosk or software-update payloads, so applying it removes what those left behind.

#include "QtClient/kiosk/Policy.h"
#include "records/BVIPolicy.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

class PolicyManager : public QObject {
    Q_OBJECT

public:
    // Loads "policy.data" and applies it, and reads the state records of "policy.states".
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
    // Writes "policy.state" from the state records.
    void saveState();
    // Without a kiosk payload (null): deletes the kiosk settings file.
    void applyKioskPolicy(const PolicyPayload* payload);

public slots:
    // Stores the policy in "policy.data" and applies it.
    void newPolicy(const Policy& policy);

signals:
    void policyChanged();
    void qa_blocker_script_run();

private:
    void readStates();

    QVariantMap m_blockerScriptPayload;
    QMap<BVIPolicy::EPayload, QMap<quint32, BVIPolicy>> m_states;
    QDateTime m_lastBlockerRun;
    bool m_lastBlockerResult = false;
};
