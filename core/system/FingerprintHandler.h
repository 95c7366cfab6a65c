#pragma once

// One machine fingerprint kept in one settings location, with an in-memory cache, and the
// marker file beside the program that forces a new one.

#include <QSettings>
#include <QString>

#include <mutex>

namespace BV {

class FingerprintHandler {
public:
    FingerprintHandler(QSettings::Scope scope, const QString& organization, const QString& application,
                       const QString& key);
    virtual ~FingerprintHandler();

    FingerprintHandler(const FingerprintHandler&) = delete;
    FingerprintHandler& operator=(const FingerprintHandler&) = delete;

    // The fingerprint to use.
    virtual QString getMachineFingerprint() = 0;
    // A freshly computed fingerprint.
    virtual QString generate() = 0;

    // The stored value, read from the store while the cache is empty; empty when none is stored.
    QString getStoredFingerprint();
    // Writes the value to the store at once and caches it.
    void setStoredFingerprint(const QString& fingerprint);
    // Stores the empty text; the key stays in the store.
    void clearStoredFingerprint();
    // When "bvcld.clearfingerprint" lies in the marker folder: removes it and clears the
    // stored fingerprint, so that the next getMachineFingerprint computes a new one.
    void processClearFingerprintFile();

    // Test hook: the folder of the marker file in place of the program's folder; empty
    // restores it.
    static void setMarkerFolderForTests(const QString& folder);

protected:
    // Guards the cache and the store; held across a whole getMachineFingerprint.
    std::recursive_mutex& fingerprintMutex() const { return m_mutex; }

private:
    QSettings::Scope m_scope;
    QString m_organization;
    QString m_application;
    QString m_key;
    QString m_cachedFingerprint;
    mutable std::recursive_mutex m_mutex;
};

} // namespace BV
