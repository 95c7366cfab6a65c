// The enrollment-profile model: certificate lists written as Base64 DER texts and read back,
// texts that hold no certificate left out, the keys the schema names, and the values it
// carries beside the record's fields.

#include "core/http/DEPProfile.h"
#include "core/inventory_schema/ComponentClass.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

class DEPProfileTest : public ::testing::Test {
protected:
    static QList<QByteArray> derOf(const QList<QSslCertificate>& certificates)
    {
        QList<QByteArray> der;
        for (const QSslCertificate& certificate : certificates)
            der.append(certificate.toDer());
        return der;
    }

    QSslCertificate certificate(const bvtest::CertFiles& files) const
    {
        return QSslCertificate(bvtest::TestCertificates::derOf(files.certPath), QSsl::Der);
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
};

TEST_F(DEPProfileTest, CertificatesGoThroughTextsAndKeepTheirBytes)
{
    ComponentClass::setAllFromVariant(QJsonDocument::fromJson(R"({"DEPProfile": {"fields": [
        {"column": "anchor_certs", "type": "jsonlist"},
        {"column": "supervising_host_certs", "type": "jsonlist"},
        {"column": "skip_setup_items", "type": "jsonlist"}]}})").toVariant().toMap());
    ASSERT_EQ(BVIDEPProfile::anchor_certsField().column, QStringLiteral("anchor_certs"));

    const QByteArray serverDer = bvtest::TestCertificates::derOf(certificates.localhostServer().certPath);
    const QByteArray clientDer = bvtest::TestCertificates::derOf(certificates.client().certPath);
    const QByteArray rootDer = bvtest::TestCertificates::derOf(certificates.rootCa()->files.certPath);
    ASSERT_FALSE(serverDer.isEmpty());

    DEPProfile profile;
    profile.setAnchor_certs({ QSslCertificate(serverDer, QSsl::Der), QSslCertificate(clientDer, QSsl::Der) });
    profile.setSupervising_host_certs({ QSslCertificate(rootDer, QSsl::Der) });
    profile.setSkip_setup_items({ QStringLiteral("Location"), QStringLiteral("Siri") });

    // In the map: one Base64 text per certificate, in order.
    EXPECT_EQ(profile.value(QStringLiteral("anchor_certs")).toStringList(),
              (QStringList { QString::fromLatin1(serverDer.toBase64()), QString::fromLatin1(clientDer.toBase64()) }));
    EXPECT_TRUE(profile.hasAnchor_certs());
    EXPECT_TRUE(profile.hasSupervising_host_certs());

    // Through JSON, as the server would hand it back.
    const QByteArray json = QJsonDocument::fromVariant(QVariant(profile.fieldMap())).toJson();
    const DEPProfile back = DEPProfile::fromVariant(QJsonDocument::fromJson(json).toVariant().toMap());
    EXPECT_EQ(derOf(back.getAnchor_certs()), (QList<QByteArray> { serverDer, clientDer }));
    EXPECT_EQ(derOf(back.getSupervising_host_certs()), QList<QByteArray> { rootDer });
    EXPECT_EQ(back.getSkip_setup_items(), (QStringList { QStringLiteral("Location"), QStringLiteral("Siri") }));

    profile.setAnchor_certs({});
    EXPECT_TRUE(profile.getAnchor_certs().isEmpty());
    EXPECT_TRUE(profile.hasAnchor_certs());
}

TEST_F(DEPProfileTest, TextsWithoutACertificateAreSkipped)
{
    const QByteArray serverDer = bvtest::TestCertificates::derOf(certificates.localhostServer().certPath);
    const QByteArray clientPem = certificates.client().certPem();
    const QByteArray rootDer = bvtest::TestCertificates::derOf(certificates.rootCa()->files.certPath);

    // A broken DER: the good bytes cut in half.
    const QByteArray cut = serverDer.left(serverDer.size() / 2);
    const QVariantMap stored { { QStringLiteral("anchor_certs"), QVariantList {
        QString::fromLatin1(serverDer.toBase64()),
        QStringLiteral("not base64 at all!"),
        QString::fromLatin1(cut.toBase64()),
        QString(),
        QString::fromLatin1(QByteArrayLiteral("plain bytes").toBase64()),
        QString::fromLatin1(clientPem),
        QStringLiteral("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n"),
        42,
        QVariantMap { { QStringLiteral("der"), QStringLiteral("x") } },
        QString::fromLatin1(rootDer.toBase64()),
    } } };
    const DEPProfile profile = DEPProfile::fromVariant(stored);
    const QList<QSslCertificate> read = profile.getAnchor_certs();
    EXPECT_EQ(derOf(read), (QList<QByteArray> { serverDer, QSslCertificate(clientPem, QSsl::Pem).toDer(), rootDer }));

    // Nothing readable at all: an empty list.
    EXPECT_TRUE(DEPProfile::fromVariant({ { QStringLiteral("supervising_host_certs"), QStringLiteral("####") } })
                    .getSupervising_host_certs()
                    .isEmpty());
}

TEST_F(DEPProfileTest, OneTextIsAListOfOneAndKeysStayApartWithoutASchema)
{
    // No schema loaded: the descriptors are empty, the lists keep the record's own keys.
    ASSERT_TRUE(BVIDEPProfile::anchor_certsField().column.isEmpty());
    const QSslCertificate server = certificate(certificates.localhostServer());
    const QSslCertificate root = certificate(certificates.rootCa()->files);

    DEPProfile profile;
    profile.setAnchor_certs({ server });
    profile.setSupervising_host_certs({ root });
    profile.setSkip_setup_items({ QStringLiteral("Privacy") });
    EXPECT_FALSE(profile.contains(QString()));
    EXPECT_EQ(profile.size(), 3);
    EXPECT_EQ(profile.getAnchor_certs(), QList<QSslCertificate> { server });
    EXPECT_EQ(profile.getSupervising_host_certs(), QList<QSslCertificate> { root });

    // The record's text accessors and the list accessors share the value.
    BVIDEPProfile& record = profile;
    EXPECT_EQ(record.getSkip_setup_items(), QStringLiteral("Privacy"));
    record.setAnchor_certs(QString::fromLatin1(root.toDer().toBase64()));
    EXPECT_EQ(profile.getAnchor_certs(), QList<QSslCertificate> { root });
    record.setSkip_setup_items(QStringLiteral("Diagnostics"));
    EXPECT_EQ(profile.getSkip_setup_items(), QStringList { QStringLiteral("Diagnostics") });
    record.setSkip_setup_items(QString());
    EXPECT_FALSE(profile.hasSkip_setup_items());
    EXPECT_TRUE(profile.getSkip_setup_items().isEmpty());
}

TEST_F(DEPProfileTest, CarriedValuesAndTheId)
{
    DEPProfile profile = DEPProfile::fromVariant(QJsonDocument::fromJson(R"({"id": 31, "profile_name": "Staff",
        "await_device_configured": true, "force_file_vault_profile": {"defer": 2},
        "migration_assistant_config": null})").toVariant().toMap());
    EXPECT_EQ(profile.getId(), 31u);
    EXPECT_TRUE(profile.getAwait_device_configured());
    EXPECT_FALSE(profile.getSetup_requires_approval());
    EXPECT_EQ(profile.getForce_file_vault_profile(), QVariant(QVariantMap { { QStringLiteral("defer"), 2 } }));
    EXPECT_TRUE(profile.getMigration_assistant_config().isNull());
    EXPECT_EQ(DEPProfile().getId(), 0u);

    profile.setSetup_requires_approval(true);
    profile.setForce_file_vault_profile(QStringLiteral("always"));
    profile.setMigration_assistant_config(QVariantList { 1, QStringLiteral("a") });
    EXPECT_TRUE(profile.value(QStringLiteral("setup_requires_approval")).toBool());
    EXPECT_EQ(profile.getForce_file_vault_profile(), QVariant(QStringLiteral("always")));
    EXPECT_EQ(profile.getMigration_assistant_config(), QVariant(QVariantList { 1, QStringLiteral("a") }));

    // Profiles that differ only in their id are unequal.
    QVariantMap other = profile.fieldMap();
    other.insert(QStringLiteral("id"), 32);
    EXPECT_NE(profile, DEPProfile::fromVariant(other));
    other.insert(QStringLiteral("id"), 31);
    EXPECT_EQ(profile, DEPProfile::fromVariant(other));
}

} // namespace
