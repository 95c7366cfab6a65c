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
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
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
    // What the server holds of the revision from what it was told, the full status lists too:
    // the last status of all, and the last for each version.
    VersionStatus heldStatus() const
    {
        const QList<VersionStatus> told = bvtest::demonstrationToldStatuses(server);
        return told.isEmpty() ? VersionStatus {} : told.last();
    }
    QMap<quint32, int> heldStatusPerVersion() const
    {
        QMap<quint32, int> held;
        for (const auto& [version, status] : bvtest::demonstrationToldStatuses(server))
            held.insert(version, status);
        return held;
    }
    // The passive copies "BV<file id>" in the data folder.
    static QStringList passiveCopies()
    {
        return QDir(dataFolder()).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^BV[0-9]+R?$")));
    }

    // What a road leaves of the revision.
    struct RevisionAtEnd {
        // The files at their target paths with their contents; with mayBeParked each may lie
        // whole in its parked place in the data folder instead. Copies in the data folder are of
        // the recorded version's files only.
        QList<std::pair<QString, QByteArray>> files {};
        bool mayBeParked = false;
        // Target paths that hold nothing.
        QStringList gone {};
        // The version the saved catalog records with its status text; 0 when it records no
        // version of the revision. The data folder holds that version's container file only.
        quint32 version = 0;
        QString status {};
        // The last status the server holds for the revision and for each of its versions.
        VersionStatus last {};
        QMap<quint32, int> lastPerVersion {};
    };
    // The files on disk, the saved catalog and the server's last statuses as the road left them
    // (the daemon is stopped for them, so that the road's last steps are done); then the same
    // once more after a start of the daemon and its first pass, which carries on from the saved
    // catalog. The daemon is left stopped.
    void expectRevisionAtEnd(const RevisionAtEnd& end)
    {
        {
            SCOPED_TRACE("at the road's end");
            ASSERT_TRUE(daemon.stop());
            expectOnDiskAndOnServer(end);
            expectCatalogRecord(end);
        }
        SCOPED_TRACE("after a restart");
        const qsizetype started = log().size();
        ASSERT_TRUE(startDaemon());
        ASSERT_TRUE(waitFor([&] { return log().mid(started).contains("|INFO|CLIENT|Done checking all files...\n"); }))
            << log().mid(started).constData();
        ASSERT_TRUE(daemon.stop());
        expectOnDiskAndOnServer(end);
        expectCatalogRecord(end);
    }
    void expectOnDiskAndOnServer(const RevisionAtEnd& end) const
    {
        const QStringList parked = passiveCopies();
        for (const auto& [path, contents] : end.files) {
            if (end.mayBeParked && !QFileInfo::exists(target(path))) {
                EXPECT_TRUE(std::any_of(parked.cbegin(), parked.cend(), [&](const QString& name) {
                    return bvtest::readFile(dataFolder() + QLatin1Char('/') + name) == contents;
                })) << path.toStdString() << " is neither at its target nor parked: " << parked.join(' ').toStdString();
            } else {
                EXPECT_EQ(bvtest::readFile(target(path)), contents) << path.toStdString();
            }
        }
        for (const QString& path : end.gone)
            EXPECT_FALSE(QFileInfo::exists(target(path))) << path.toStdString();
        // A copy waiting in the data folder belongs to a file of the recorded version.
        const QList<quint32> owned = end.version == Fileset::kVersion       ? QList<quint32> { Fileset::kTopFile, Fileset::kNestedFile }
                                   : end.version == Fileset::kNextVersion ? QList<quint32> { Fileset::kTopFile, Fileset::kAddedFile }
                                                                          : QList<quint32> {};
        for (const QString& name : parked)
            EXPECT_TRUE(owned.contains(name.mid(2).remove(QLatin1Char('R')).toUInt())) << name.toStdString() << " belongs to no file of the recorded version";
        for (const quint32 version : { Fileset::kVersion, Fileset::kNextVersion })
            EXPECT_EQ(containerFileExists(version), version == end.version) << "the container of version " << version;
        const std::string told = ::testing::PrintToString(bvtest::demonstrationToldStatuses(server));
        EXPECT_EQ(heldStatus(), end.last) << told;
        EXPECT_EQ(heldStatusPerVersion(), end.lastPerVersion) << told;
    }
    // The revision's lines in the saved catalog: one in the inventory, of the version and
    // status, or none.
    static void expectCatalogRecord(const RevisionAtEnd& end)
    {
        const QString catalog = QString::fromUtf8(catalogStatus());
        const QRegularExpression record(
            QStringLiteral(R"(^\d+\. .*, revision ID %1, version (\d+) - (.*) \(\d+\)$)").arg(Fileset::kRevision),
            QRegularExpression::MultilineOption);
        QStringList found;
        for (auto match = record.globalMatch(catalog); match.hasNext();) {
            const QRegularExpressionMatch line = match.next();
            found.append(line.captured(1) + QStringLiteral(" - ") + line.captured(2));
        }
        const QStringList expected = end.version == 0 ? QStringList()
                                                      : QStringList { QStringLiteral("%1 - %2").arg(end.version).arg(end.status) };
        EXPECT_EQ(found, expected) << catalog.toStdString();
        EXPECT_FALSE(catalog.contains(QStringLiteral("ID %1 (version").arg(Fileset::kRevision))) << catalog.toStdString();
    }
    // The next version updated in place: the server heard nothing of the installed version since
    // it was installed.
    void expectNextVersionInPlace()
    {
        expectRevisionAtEnd({ .files = { { Fileset::topPath(), Fileset::changedTopData() },
                                         { Fileset::addedPath(), Fileset::addedData() } },
                              .gone = { Fileset::nestedPath() },
                              .version = Fileset::kNextVersion,
                              .status = QStringLiteral("Active"),
                              .last = { Fileset::kNextVersion, 4 },
                              .lastPerVersion = { { Fileset::kVersion, 4 }, { Fileset::kNextVersion, 4 } } });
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
