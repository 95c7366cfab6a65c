#include "core/net/SSLCertificateTrustStore.h"

#include "core/crypto/CertAndPKey.h"

#include "tests/core/crypto/CryptoTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace cryptotest;

namespace {

QString updatedLine(int count)
{
    return QStringLiteral("SSL trust store updated with %1 certificate(s).").arg(count);
}

QString ignoredLine(const QString& path)
{
    return QStringLiteral("SSLCertificateTrustStore ignores %1: not owned by root or writable by others").arg(path);
}

bool defaultTrusts(const QSslCertificate& certificate)
{
    return QSslConfiguration::defaultConfiguration().caCertificates().contains(certificate);
}

// Writes a file with mode 0644 whatever the creation mask.
void writeCertificateFile(const QString& path, const QByteArray& content, mode_t mode = 0644)
{
    ASSERT_TRUE(bvtest::writeFile(path, content)) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

class TrustStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }

    std::unique_ptr<SSLCertificateTrustStore> makeStore()
    {
        auto store = std::make_unique<SSLCertificateTrustStore>(nullptr, folder);
        QObject::connect(store.get(), &SSLCertificateTrustStore::updated,
                         [this](const QSslConfiguration& configuration) { reported.append(configuration); });
        return store;
    }

    // Waits until the store has logged that many updates in all.
    bool waitForUpdates(int count)
    {
        return bvtest::runEventLoopUntil([&] {
            return log.messagesOf(QStringLiteral("INFO")).filter(QStringLiteral("SSL trust store updated")).size() >= count;
        });
    }

    QString file(const QString& name) const { return QDir(folder).filePath(name); }

    bvtest::LogCapture log;
    CertificateSet certificates;
    QString folder = bvtest::testPath(QStringLiteral("data/trust_store"));
    QList<QSslConfiguration> reported;
};

TEST_F(TrustStore, AnEmptyFolderAddsNothingAndKeepsTheSystemCas)
{
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty()) << "the ca-certificates package provides the system CAs";
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({ certOf(certificates.rootCa()) });
    QSslConfiguration::setDefaultConfiguration(configuration);

    const auto store = makeStore();
    EXPECT_TRUE(log.has("INFO", QStringLiteral("SSLCertificateTrustStore initialized on path %1").arg(folder)));
    EXPECT_TRUE(log.has("INFO", updatedLine(0)));
    EXPECT_TRUE(defaultTrusts(certOf(certificates.rootCa())));
    EXPECT_TRUE(defaultTrusts(system.first()));
    EXPECT_TRUE(defaultTrusts(system.last()));
    // The first update ran inside the constructor; later ones report what they made the default.
    EXPECT_TRUE(reported.isEmpty());
    store->update();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.first(), QSslConfiguration::defaultConfiguration());
}

TEST_F(TrustStore, CasOfAFileComeAndGoWithItAndLeavesAreIgnored)
{
    writeCertificateFile(file(QStringLiteral("leaf.pem")), certificates.client().certPem());
    writeCertificateFile(file(QStringLiteral("two.pem")),
                         certificates.rootCa()->files.certPem() + certificates.untrustedCa()->files.certPem());
    writeCertificateFile(file(QStringLiteral("one.der")), TestCertificates::derOf(certificates.clientCa()->files.certPath));

    const auto store = makeStore();
    EXPECT_TRUE(log.has("INFO", updatedLine(3)));
    EXPECT_TRUE(defaultTrusts(certOf(certificates.rootCa())));
    EXPECT_TRUE(defaultTrusts(certOf(certificates.untrustedCa())));
    EXPECT_TRUE(defaultTrusts(certOf(certificates.clientCa())));
    EXPECT_FALSE(defaultTrusts(certOf(certificates.client())));

    ASSERT_TRUE(QFile::remove(file(QStringLiteral("two.pem"))));
    ASSERT_TRUE(waitForUpdates(2));
    EXPECT_TRUE(log.has("INFO", updatedLine(1)));
    EXPECT_FALSE(defaultTrusts(certOf(certificates.rootCa())));
    EXPECT_FALSE(defaultTrusts(certOf(certificates.untrustedCa())));
    EXPECT_TRUE(defaultTrusts(certOf(certificates.clientCa())));
    EXPECT_FALSE(reported.last().caCertificates().contains(certOf(certificates.rootCa())));
}

TEST_F(TrustStore, ASystemCaDroppedInAndRemovedIsNoLongerTrusted)
{
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty());
    const auto found = std::find_if(system.cbegin(), system.cend(), [](const QSslCertificate& c) { return isCa(c); });
    ASSERT_NE(found, system.cend());
    const QSslCertificate systemCa = *found;
    const auto store = makeStore();
    EXPECT_TRUE(defaultTrusts(systemCa));

    writeCertificateFile(file(QStringLiteral("system.pem")), systemCa.toPem());
    store->update();
    EXPECT_TRUE(log.has("INFO", updatedLine(1)));
    EXPECT_TRUE(defaultTrusts(systemCa));

    ASSERT_TRUE(QFile::remove(file(QStringLiteral("system.pem"))));
    store->update();
    EXPECT_FALSE(defaultTrusts(systemCa));
    EXPECT_TRUE(defaultTrusts(system.last()));
}

TEST_F(TrustStore, AMissingFolderIsMade0755)
{
    folder = bvtest::testPath(QStringLiteral("missing/parent/trust_store"));
    const mode_t previous = ::umask(0);
    const auto store = makeStore();
    ::umask(previous);

    for (const QString& path : { bvtest::testPath(QStringLiteral("missing/parent")), folder }) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0755u) << path.toStdString();
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    EXPECT_TRUE(log.has("INFO", updatedLine(0)));
}

TEST_F(TrustStore, FilesOthersCouldHaveWrittenAreSkipped)
{
    const QByteArray rootPem = certificates.rootCa()->files.certPem();
    writeCertificateFile(file(QStringLiteral("good.pem")), certificates.clientCa()->files.certPem());
    writeCertificateFile(file(QStringLiteral("group-writable.pem")), rootPem, 0664);
    writeCertificateFile(file(QStringLiteral("world-writable.pem")), rootPem, 0646);
    QStringList skipped { file(QStringLiteral("group-writable.pem")), file(QStringLiteral("world-writable.pem")) };
    if (::geteuid() == 0) {
        writeCertificateFile(file(QStringLiteral("foreign.pem")), rootPem);
        ASSERT_EQ(::chown(QFile::encodeName(file(QStringLiteral("foreign.pem"))).constData(), 4242, 4242), 0);
        skipped.append(file(QStringLiteral("foreign.pem")));
    }
    ASSERT_TRUE(QFile::link(certificates.rootCa()->files.certPath, file(QStringLiteral("link.pem"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file(QStringLiteral("fifo.pem"))).constData(), 0644), 0);
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("subfolder"))));

    const auto store = makeStore();
    EXPECT_TRUE(log.has("INFO", updatedLine(1)));
    EXPECT_TRUE(defaultTrusts(certOf(certificates.clientCa())));
    EXPECT_FALSE(defaultTrusts(certOf(certificates.rootCa())));
    for (const QString& path : skipped)
        EXPECT_TRUE(log.has("WARN", ignoredLine(path))) << path.toStdString();
    for (const char* name : { "link.pem", "fifo.pem" })
        EXPECT_TRUE(log.has("WARN", QStringLiteral("SSLCertificateTrustStore ignores %1: not a regular file").arg(file(QLatin1String(name)))))
            << name;
    EXPECT_EQ(log.messagesOf(QStringLiteral("WARN")).size(), skipped.size() + 2);
}

} // namespace
