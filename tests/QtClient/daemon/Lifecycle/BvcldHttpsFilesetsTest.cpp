// The built bvcld with fileset contents over HTTPS: a bus of the test's own (nats-server with the
// server's side of it) answers the requests as the management server does and the metadata
// requests with addresses on an HTTPS server of the test's own.

#include "brevane/bv_gpb/HttpsFilesets.pb.h"
#include "core/bus/Subjects.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/daemon/Lifecycle/LifecycleFixture.h"
#include "tests/support/FakeBusServer.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/NatsServer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using bvtest::lifecycle::BvcldLifecycle;
using bvtest::lifecycle::VersionStatus;
using Fileset = bvtest::DemonstrationFileset;

// Every revision the daemon asks about is on the storage service, its container, index and data
// all on the HTTPS server, which answers every request 503. For each request the HTTPS server
// gets, the count of tickles the management server had by then.
class BvcldHttpsFilesets : public BvcldLifecycle {
protected:
    void beforeFirstStart() override
    {
        storage.route("GET", "/*", [this](const bvtest::RecordedRequest& request) {
            const std::lock_guard lock(mutex);
            ticklesAt[request.path].push_back(server.requestCount(BV::BR_SERVER_SEND_TICKLE));
            return bvtest::ScriptedReply::text(503, "storage unavailable");
        });
        ASSERT_TRUE(storage.start());
        ASSERT_TRUE(nats.start());
        const bvtest::CertFiles identity = bvtest::busClientCertificate(certificates);
        bus = std::make_unique<bvtest::FakeBusServer>(nats, identity, identity.certPem());
        ASSERT_TRUE(bus->isReady());
        bus->setCertificateLookup(
            bvtest::FakeBusServer::lookupAmong([this] { return certificateService.allIssued(); }));
        bus->setReplyFunction([this](const QByteArray& subject, const QByteArray& plaintext) {
            return subject == msg::kTopicHttpsFilesetMetadataRequest ? metadataAnswer(plaintext)
                                                                      : server.answerWithoutConnection(plaintext);
        });
        ASSERT_TRUE(bus->publishPublicKey());
        busServers = QStringList { QStringLiteral("tls://127.0.0.1:%1").arg(nats.port()) };
    }

    std::optional<QByteArray> metadataAnswer(const QByteArray& plaintext) const
    {
        gpb_https_filesets::RevisionMetadataRequest request;
        if (!request.ParseFromArray(plaintext.constData(), int(plaintext.size())))
            return std::nullopt;
        gpb_https_filesets::RevisionMetadataList list;
        for (const gpb_https_filesets::RevisionMetadataRequestItem& item : request.items()) {
            gpb_https_filesets::RevisionMetadata* metadata = list.add_items();
            metadata->set_status(gpb_https_filesets::Success);
            metadata->set_revision_id(item.revision_id());
            metadata->set_fileset_version(item.version());
            const QString base = QStringLiteral("/%1-%2").arg(item.revision_id()).arg(item.version());
            metadata->set_fileset_container_url(storage.url(base + QStringLiteral("/container.zst")).toString().toStdString());
            metadata->set_index_url(storage.url(base + QStringLiteral("/index.zst")).toString().toStdString());
            (*metadata->mutable_data_url())[0] = storage.url(base + QStringLiteral("/data.0")).toString().toStdString();
        }
        return BV::GPBUtilities::convertToByteArray(list);
    }

    std::map<QByteArray, std::vector<int>> tickles() const
    {
        const std::lock_guard lock(mutex);
        return ticklesAt;
    }

    bvtest::HttpsTestServer storage { certificates };
    bvtest::NatsServer nats { certificates, bvtest::testPath(QStringLiteral("nats")) };
    std::unique_ptr<bvtest::FakeBusServer> bus;
    mutable std::mutex mutex;
    std::map<QByteArray, std::vector<int>> ticklesAt;
};

// The tickle that asks for the reinstall turns HTTPS filesets on. Each HTTPS download fails
// after its 11 tries, 3 s apart, and the check-ins go on during its pauses, without another pass
// of the worklist starting inside them; then the legacy download installs the revision.
TEST_F(BvcldHttpsFilesets, CheckInsGoOnWhileAnHttpsDownloadPausesBetweenItsTries)
{
    bvtest::DemonstrationServices https = services;
    https.featureFlags.set_is_http_filesets_enabled(true);
    QByteArray road;
    ASSERT_NO_FATAL_FAILURE(reinstallEditedRevision(https, road));

    const std::map<QByteArray, std::vector<int>> seen = tickles();
    ASSERT_FALSE(seen.empty()) << road.constData();
    for (const auto& [path, counts] : seen) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_EQ(counts.size() % 11, 0u);
        // 30 s of pauses at a check-in every 3 s.
        for (std::size_t first = 0; first < counts.size(); first += 11)
            EXPECT_GE(counts[first + 10] - counts[first], 5);
    }
    expectNoWorklistPassWithin(road, "[DownloadManager::executeDownloadRequest] Failed to download index.zst (503)",
                               "Failed to download index for fileset");
}

} // namespace
