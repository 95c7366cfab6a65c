#pragma once

// The built bvcld in a sandbox against the demonstration's management server, with the
// certificate, MDM and inventory services beside it: each test starts with the demonstration
// fileset installed and verified once. A test fixture may add settings and prepare the root
// before the first start.

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeInventoryService.h"
#include "tests/support/LoopbackPort.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <sys/stat.h>

namespace bvtest::lifecycle {

using Fileset = bvtest::DemonstrationFileset;
using VersionStatus = std::pair<quint32, int>;

// Generous: the daemon's first pass waits for its start-up and its tickles.
constexpr int kRoadLimitMs = 180000;

inline uint modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class BvcldLifecycle : public ::testing::Test {
protected:
    BvcldLifecycle()
        : certificates(bvtest::testPath("certs"))
        , server(certificates)
        , certificateService(certificates)
        , mdm(certificateService.server(),
              [this](const QString& device) { return !certificateService.issued(device).isEmpty(); })
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(certificateService.start());
        ASSERT_TRUE(inventory.start());
        services.mdm = bvtest::demonstrationMdmSettings(mdm);
        services.inventory.set_host("127.0.0.1");
        services.inventory.set_server_ssl_port(inventory.port());
        services.inventory.set_shared_secret("lifecycle-inventory-secret");
        bvtest::serveDemonstrationFileset(server, services);
        ASSERT_TRUE(server.start());
        kioskPort = bvtest::freeLoopbackPort();
        ASSERT_NE(kioskPort, 0);
        // A tickle every 2 seconds: each road starts with the next check-in.
        ASSERT_NO_FATAL_FAILURE(bvtest::prepareDemonstrationSandbox(
            certificates, server.settingsPort(), "lifecycle-client",
            "\t<key>kioskPort</key><integer>" + QByteArray::number(kioskPort)
                + "</integer>\n\t<key>tickleInterval</key><integer>2</integer>\n" + moreSettings()));
        ASSERT_TRUE(QDir().mkpath(temporaryFolder()));
        ASSERT_NO_FATAL_FAILURE(beforeFirstStart());
        if (IsSkipped())
            return;
        ASSERT_TRUE(startDaemon());
        ASSERT_TRUE(waitFor([this] { return lastStatus() == VersionStatus { Fileset::kVersion, 4 }; }))
            << "not installed; the log:\n" << log().constData();
        ASSERT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::topData());
        ASSERT_EQ(bvtest::readFile(target(Fileset::nestedPath())), Fileset::nestedData());
        // The first run's verification follows the installation: each road starts after it.
        ASSERT_TRUE(waitFor([] { return log().contains("|INFO|CLIENT|Done checking all files of " + kRevisionText + "..."); }))
            << log().constData();
    }

    static inline const QByteArray kRevisionText = "Fileset ID 41, revision ID 4100";

    // More "<key>...</key><value>" lines of the settings.
    virtual QByteArray moreSettings() const { return {}; }
    // Work on the sandbox before the daemon first starts; it may skip the test.
    virtual void beforeFirstStart() {}

    void TearDown() override
    {
        EXPECT_TRUE(daemon.stop());
        if (HasFailure())
            std::cerr << "The end of the log:\n" << log().right(60000).constData() << std::endl;
    }

    // The daemon's temporary folder is the test's.
    bool startDaemon()
    {
        QProcessEnvironment environment = bvtest::bvcldServiceEnvironment(certificateService.port(), busServers);
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolder());
        environment.insert(moreEnvironment);
        return daemon.start({}, environment);
    }
    static QString temporaryFolder() { return bvtest::testPath(QStringLiteral("tmp")); }

    static QString target(const QString& relative) { return bvtest::testPath(relative); }
    static QByteArray log() { return bvtest::readFile(bvtest::bvcldLogPath()); }
    static bool waitFor(const std::function<bool()>& condition)
    {
        return bvtest::runEventLoopUntil(condition, kRoadLimitMs);
    }

    QList<VersionStatus> statuses() const { return bvtest::demonstrationVersionStatuses(server); }
    VersionStatus lastStatus() const
    {
        const QList<VersionStatus> all = statuses();
        return all.isEmpty() ? VersionStatus {} : all.last();
    }
    // The statuses after the first count, each repeat in a row counted once.
    QList<int> statusesSince(qsizetype count) const
    {
        QList<int> kept;
        for (const VersionStatus& status : statuses().mid(count)) {
            if (kept.isEmpty() || kept.last() != status.second)
                kept.append(status.second);
        }
        return kept;
    }

    // The nested file edited, its reinstall asked by the next tickle (the tickle replies naming
    // the services) and run until the revision is installed again; road receives the log since
    // the request.
    void reinstallEditedRevision(const bvtest::DemonstrationServices& replies, QByteArray& road)
    {
        ASSERT_TRUE(bvtest::writeFile(target(Fileset::nestedPath()), "edited by hand, to be installed again\n"));
        const qsizetype logBefore = log().size();
        const qsizetype before = statuses().size();
        bvtest::requestDemonstrationReinstall(server, {}, Fileset::kModel, replies);
        ASSERT_TRUE(waitFor([&] {
            return statusesSince(before).contains(21) && lastStatus() == VersionStatus { Fileset::kVersion, 4 };
        }))
            << ::testing::PrintToString(statuses()) << log().mid(logBefore).constData();
        road = log().mid(logBefore);
        EXPECT_EQ(bvtest::readFile(target(Fileset::nestedPath())), Fileset::nestedData());
    }
    // No pass of the worklist starts in the road from the first start text to the end text.
    static void expectNoWorklistPassWithin(const QByteArray& road, const QByteArray& start, const QByteArray& end)
    {
        const qsizetype from = road.indexOf(start);
        ASSERT_GE(from, 0) << road.constData();
        const qsizetype to = road.indexOf(end, from);
        ASSERT_GT(to, from) << road.constData();
        EXPECT_FALSE(road.mid(from, to - from).contains("processWorkList()"));
    }

    // The catalog as the one-shot status mode prints it; the daemon is stopped for it.
    static QByteArray catalogStatus()
    {
        const bvtest::BvcldRun run = bvtest::runBvcld({ QStringLiteral("-s") });
        return run.out + run.err;
    }
    static QString revisionLine(quint32 version, const char* status)
    {
        return QStringLiteral("revision ID %1, version %2 - %3").arg(Fileset::kRevision).arg(version).arg(QLatin1String(status));
    }
    static QString dataFolder()
    {
        QDirIterator found(bvtest::testRoot(), { QStringLiteral("theCatalog") }, QDir::Files, QDirIterator::Subdirectories);
        return found.hasNext() ? QFileInfo(found.next()).absolutePath() : QString();
    }
    static bool containerFileExists(quint32 version)
    {
        return QFileInfo::exists(dataFolder() + QStringLiteral("/Fileset%1v%2").arg(Fileset::kRevision).arg(version));
    }
    // The statuses for one version from the count on.
    QList<int> versionStatusesSince(qsizetype count, quint32 version) const
    {
        QList<int> kept;
        for (const VersionStatus& status : statuses().mid(count)) {
            if (status.first == version)
                kept.append(status.second);
        }
        return kept;
    }
    // The next version updated in place: its files on disk, its record in the catalog (the
    // daemon is stopped for it) and only its container file.
    void expectNextVersionInPlace()
    {
        EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::changedTopData());
        EXPECT_EQ(bvtest::readFile(target(Fileset::addedPath())), Fileset::addedData());
        EXPECT_FALSE(QFileInfo::exists(target(Fileset::nestedPath())));
        ASSERT_TRUE(daemon.stop());
        EXPECT_TRUE(QString::fromUtf8(catalogStatus()).contains(revisionLine(Fileset::kNextVersion, "Active")))
            << catalogStatus().constData();
        EXPECT_FALSE(containerFileExists(Fileset::kVersion));
        EXPECT_TRUE(containerFileExists(Fileset::kNextVersion));
    }

    bvtest::TestCertificates certificates;
    bvtest::FakeManagementServer server;
    bvtest::FakeCertificateService certificateService;
    bvtest::FakeMdmService mdm;
    bvtest::FakeInventoryService inventory { certificates };
    bvtest::DemonstrationServices services;
    quint16 kioskPort = 0;
    // The bus URLs the daemon dials; none by default.
    QStringList busServers;
    // More variables of the daemon's environment.
    QProcessEnvironment moreEnvironment;
    bvtest::BvcldDaemon daemon;
};

} // namespace bvtest::lifecycle
