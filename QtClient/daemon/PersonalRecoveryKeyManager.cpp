#include "QtClient/daemon/PersonalRecoveryKeyManager.h"

#include "QtClient/daemon/MainController.h"
#include "QtClient/filesets/PathTool.h"
#include "core/crypto/BvcldCryptography.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/VariantHelpers.h"
#include "core/http/DjangoService.h"
#include "core/http/JsonHelpers.h"
#include "core/http/NetworkManager.h"
#include "core/plist/PListDocument.h"
#include "core/system/ClientFingerprint.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include <stdexcept>

namespace BV {

namespace {

// The INI text of a store holding the one value, as QSettings writes it. Made in a scratch
// folder (0700) beside the store; empty when that fails.
QByteArray storeText(const QString& storePath, const QByteArray& value)
{
    QTemporaryDir scratch(QFileInfo(storePath).absolutePath() + QStringLiteral("/.prk-XXXXXX"));
    if (!scratch.isValid())
        return {};
    const QString scratchPath = scratch.filePath(QStringLiteral("prk.ini"));
    {
        QSettings settings(scratchPath, QSettings::IniFormat);
        settings.setValue(QLatin1String(PersonalRecoveryKeyManager::kStoreKey), value);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return {};
    }
    QFile file(scratchPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only a JSON object with a non-empty "prk" text carries a key.
bool holdsKey(const QVariant& json)
{
    if (json.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant key = json.toMap().value(QLatin1String(PersonalRecoveryKeyManager::kKeyMember));
    return key.typeId() == QMetaType::QString && !key.toString().isEmpty();
}

} // namespace

PersonalRecoveryKeyManager::PersonalRecoveryKeyManager(QObject* parent)
    : QObject(parent)
{
    MainController::setRecoveryKeyLoader([manager = QPointer<const PersonalRecoveryKeyManager>(this)] {
        return manager ? manager->loadPersonalRecoveryKey() : QByteArray();
    });
}

PersonalRecoveryKeyManager::~PersonalRecoveryKeyManager() = default;

void PersonalRecoveryKeyManager::fetchPersonalRecoveryKey()
{
    const QString path = QStringLiteral("apple/filevault2/personal_recovery_key/%1")
                             .arg(BVSingleton<ClientFingerprint>::instance()->getMachineFingerprint());
    const QNetworkRequest request
        = BVSingleton<DjangoService>::instance()->request(path, QByteArray(), CertAndPKey(), AdminInfo());
    // The manager's end aborts the request; the reply then reaches nobody.
    NetworkManager::get(request, this, [this](const NetworkReply& reply) { takeReply(reply); });
}

void PersonalRecoveryKeyManager::takeReply(const NetworkReply& reply) const
{
    if (!reply.errorString.isEmpty()) {
        // 404: no key is escrowed for this machine.
        if (reply.statusCode != 404)
            DLOG(FATAL, "[fetchPersonalRecoveryKey] Error loading PRK for the device: %1", reply.errorMessage());
        return;
    }
    // Anything else would replace the escrowed key by a value without one.
    if (!holdsKey(reply.json)) {
        DLOG(FATAL, "[fetchPersonalRecoveryKey] The reply holds no personal recovery key");
        return;
    }
    encryptAndStoreData(reply.json);
}

void PersonalRecoveryKeyManager::encryptAndStoreData(const QVariant& value) const
{
    const QString path = PathTool::getPersonalRecoveryKeyPath();
    try {
        const QByteArray encrypted = BVSingleton<SymmetricBvcldCryptography>::instance()->encrypt(jsonSerialize(value));
        const QByteArray text = storeText(path, encrypted);
        if (text.isEmpty() || !FileSystem::writeFileAtomically(path, text, 0600))
            throw std::runtime_error(("Cannot write " + QFile::encodeName(path)).toStdString());
    } catch (const std::exception& error) {
        DLOG(FATAL, "[%1] Error storing personal recovery key: %2", "encryptAndStoreData", error.what());
        return;
    }
    DLOG(INFO, "[%1] New Personal Recovery Key data stored in %2", "encryptAndStoreData", path);
}

QVariant PersonalRecoveryKeyManager::loadAndDecryptData() const
{
    QByteArray stored;
    {
        const QSettings settings(PathTool::getPersonalRecoveryKeyPath(), QSettings::IniFormat);
        stored = settings.value(QLatin1String(kStoreKey)).toByteArray();
    }
    QByteArray decrypted;
    try {
        if (!stored.isEmpty()) {
            try {
                decrypted = BVSingleton<SymmetricBvcldCryptography>::instance()->decrypt(stored);
            } catch (const std::runtime_error&) {
                // An older form: encrypted for the daemon's private key.
                decrypted = BVSingleton<BvcldCryptography>::instance()->decrypt(stored);
            }
        }
    } catch (const std::exception& error) {
        DLOG(FATAL, "[%1] Error loading personal recovery key: %2", "loadAndDecryptData", error.what());
        decrypted.clear();
    }
    return jsonParse(decrypted);
}

QByteArray PersonalRecoveryKeyManager::loadPersonalRecoveryKey() const
{
    const QVariant value = loadAndDecryptData();
    if (isVariantNull(value))
        return {};
    PListDocument keyList;
    keyList.insert(QStringLiteral("Password"), value.toMap().value(QLatin1String(kKeyMember)).toString());
    return keyList.toData(true);
}

} // namespace BV
