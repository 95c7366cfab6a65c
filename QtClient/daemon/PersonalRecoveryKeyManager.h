#pragma once

// The FileVault personal recovery key that the server escrows: fetched from the MDM service,
// kept in "prk.ini" of the data folder encrypted with the daemon's symmetric key (0600, replaced
// in one step), and handed back as a property list with "Password" for an authenticated
// restart. Stateless apart from the file; main thread only. The key itself is never logged.

#include <QByteArray>
#include <QObject>
#include <QVariant>

class NetworkReply;

namespace BV {

class PersonalRecoveryKeyManager : public QObject {
    Q_OBJECT

public:
    // The INI key of the stored value.
    static constexpr const char* kStoreKey = "personal_recovery_key";
    // The reply's member that holds the key.
    static constexpr const char* kKeyMember = "prk";

    // Registers loadPersonalRecoveryKey as the main controller's recovery-key loader, for as
    // long as this manager lives.
    explicit PersonalRecoveryKeyManager(QObject* parent = nullptr);
    ~PersonalRecoveryKeyManager() override;

    // Asks the MDM service for this machine's key; the store is replaced when a reply with a
    // key arrives. A failed fetch, or a reply without a key, keeps the store.
    void fetchPersonalRecoveryKey();
    // Stores the value as compact JSON, encrypted; a failure is logged and keeps the store.
    void encryptAndStoreData(const QVariant& value) const;
    // The stored JSON value; null when nothing is stored or it cannot be decrypted.
    QVariant loadAndDecryptData() const;
    // An XML property list whose one entry "Password" holds the stored "prk" text; empty when
    // nothing is stored.
    QByteArray loadPersonalRecoveryKey() const;

private:
    void takeReply(const NetworkReply& reply) const;
};

} // namespace BV
