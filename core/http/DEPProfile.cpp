#include "core/http/DEPProfile.h"

#include "core/inventory_schema/ComponentField.h"

#include <QByteArray>
#include <QSsl>

namespace {

const QString kIdKey = QStringLiteral("id");
const QString kForceFileVaultProfileKey = QStringLiteral("force_file_vault_profile");
const QString kMigrationAssistantConfigKey = QStringLiteral("migration_assistant_config");

// The key the loaded schema gives the field; the record's own key while the schema lacks it,
// so that the three lists never share the empty key.
QString keyOf(const ComponentField& field, const QString& recordKey)
{
    return field.column.isEmpty() ? recordKey : field.column;
}

QString anchorCertsKey()
{
    return keyOf(BVIDEPProfile::anchor_certsField(), QStringLiteral("anchor_certs"));
}

QString supervisingHostCertsKey()
{
    return keyOf(BVIDEPProfile::supervising_host_certsField(), QStringLiteral("supervising_host_certs"));
}

QString skipSetupItemsKey()
{
    return keyOf(BVIDEPProfile::skip_setup_itemsField(), QStringLiteral("skip_setup_items"));
}

QStringList certsToStringList(const QList<QSslCertificate>& certificates)
{
    QStringList texts;
    texts.reserve(certificates.size());
    for (const QSslCertificate& certificate : certificates)
        texts.append(QString::fromLatin1(certificate.toDer().toBase64()));
    return texts;
}

// Texts that parse as no certificate are skipped.
QList<QSslCertificate> certsFromStringList(const QStringList& texts)
{
    static const QByteArray pemMarker = QByteArrayLiteral("-----BEGIN");
    QList<QSslCertificate> certificates;
    for (const QString& text : texts) {
        const QByteArray bytes = text.toUtf8();
        if (bytes.contains(pemMarker)) {
            for (const QSslCertificate& certificate : QSslCertificate::fromData(bytes, QSsl::Pem)) {
                if (!certificate.isNull())
                    certificates.append(certificate);
            }
            continue;
        }
        const QSslCertificate certificate(QByteArray::fromBase64(bytes), QSsl::Der);
        if (!certificate.isNull())
            certificates.append(certificate);
    }
    return certificates;
}

} // namespace

DEPProfile DEPProfile::fromVariant(const QVariantMap& map)
{
    DEPProfile profile;
    profile.initFromVariant(map);
    return profile;
}

QList<QSslCertificate> DEPProfile::getAnchor_certs() const
{
    return certsFromStringList(value(anchorCertsKey()).toStringList());
}

void DEPProfile::setAnchor_certs(const QList<QSslCertificate>& certificates)
{
    insert(anchorCertsKey(), certsToStringList(certificates));
}

QList<QSslCertificate> DEPProfile::getSupervising_host_certs() const
{
    return certsFromStringList(value(supervisingHostCertsKey()).toStringList());
}

void DEPProfile::setSupervising_host_certs(const QList<QSslCertificate>& certificates)
{
    insert(supervisingHostCertsKey(), certsToStringList(certificates));
}

QStringList DEPProfile::getSkip_setup_items() const
{
    return value(skipSetupItemsKey()).toStringList();
}

void DEPProfile::setSkip_setup_items(const QStringList& items)
{
    insert(skipSetupItemsKey(), items);
}

quint32 DEPProfile::getId() const
{
    return value(kIdKey).toUInt();
}

QVariant DEPProfile::getForce_file_vault_profile() const
{
    return value(kForceFileVaultProfileKey);
}

void DEPProfile::setForce_file_vault_profile(const QVariant& setting)
{
    insert(kForceFileVaultProfileKey, setting);
}

QVariant DEPProfile::getMigration_assistant_config() const
{
    return value(kMigrationAssistantConfigKey);
}

void DEPProfile::setMigration_assistant_config(const QVariant& setting)
{
    insert(kMigrationAssistantConfigKey, setting);
}
