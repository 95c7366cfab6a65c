#include "tests/support/NatsServer.h"

#include "core/bus/Subjects.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nats/nats.h>

#include <cerrno>
#include <csignal>
#include <memory>

using bvtest::CertFiles;
using bvtest::NatsServer;
using bvtest::TestCertificates;

namespace {

bool processExists(qint64 pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

// A plain nats.c connection the way the bus settings describe one: the CA for clients trusted,
// the server's host name expected, no reconnection.
struct Client {
    natsConnection* connection = nullptr;
    jsCtx* stream = nullptr;
    kvStore* bucket = nullptr;
    natsStatus status = NATS_OK;

    Client(const NatsServer& server, const CertFiles* certificate)
    {
        natsOptions* options = nullptr;
        status = natsOptions_Create(&options);
        if (status == NATS_OK)
            status = natsOptions_SetURL(options, server.url().toUtf8().constData());
        if (status == NATS_OK)
            status = natsOptions_SetSecure(options, true);
        if (status == NATS_OK)
            status = natsOptions_LoadCATrustedCertificates(options, server.caPath().toUtf8().constData());
        if (status == NATS_OK)
            status = natsOptions_SetExpectedHostname(options, msg::kBoosterOrServerHostname.toUtf8().constData());
        if (status == NATS_OK && certificate)
            status = natsOptions_LoadCertificatesChain(options, certificate->certPath.toUtf8().constData(),
                                                       certificate->keyPath.toUtf8().constData());
        if (status == NATS_OK)
            status = natsOptions_SetAllowReconnect(options, false);
        if (status == NATS_OK)
            status = natsOptions_SetTimeout(options, 5000);
        if (status == NATS_OK)
            status = natsConnection_Connect(&connection, options);
        natsOptions_Destroy(options);
    }

    natsStatus openBucket(const char* name, bool create)
    {
        jsOptions options;
        jsOptions_Init(&options);
        options.Domain = "server";
        natsStatus result = natsConnection_JetStream(&stream, connection, &options);
        if (result != NATS_OK)
            return result;
        if (!create)
            return js_KeyValue(&bucket, stream, name);
        kvConfig config;
        kvConfig_Init(&config);
        config.Bucket = name;
        config.History = 1;
        return js_CreateKeyValue(&bucket, stream, &config);
    }

    ~Client()
    {
        kvStore_Destroy(bucket);
        jsCtx_Destroy(stream);
        natsConnection_Destroy(connection);
    }
};

QByteArray readValue(kvStore* bucket, const char* key, natsStatus* status)
{
    kvEntry* entry = nullptr;
    *status = kvStore_Get(&entry, bucket, key);
    if (*status != NATS_OK)
        return {};
    const QByteArray value(static_cast<const char*>(kvEntry_Value(entry)), kvEntry_ValueLen(entry));
    kvEntry_Destroy(entry);
    return value;
}

} // namespace

TEST(NatsServer, ClientWithCertificateUsesTheBucketAcrossARestart)
{
    QTemporaryDir dir;
    TestCertificates certificates(dir.path() + QStringLiteral("/certs"));
    const CertFiles clientCertificate = bvtest::busClientCertificate(certificates);
    ASSERT_FALSE(clientCertificate.isNull());
    qint64 pid = 0;
    {
        NatsServer server(certificates, dir.path() + QStringLiteral("/nats"));
        ASSERT_TRUE(server.start());
        const quint16 port = server.port();
        {
            Client client(server, &clientCertificate);
            ASSERT_EQ(client.status, NATS_OK) << natsStatus_GetText(client.status);
            ASSERT_EQ(client.openBucket("BvTestBucket", true), NATS_OK) << nats_GetLastError(nullptr);
            uint64_t revision = 0;
            ASSERT_EQ(kvStore_PutString(&revision, client.bucket, "answer", "42"), NATS_OK);
            natsStatus status = NATS_OK;
            EXPECT_EQ(readValue(client.bucket, "answer", &status), QByteArray("42"));
            EXPECT_EQ(status, NATS_OK);
            readValue(client.bucket, "missing", &status);
            EXPECT_EQ(status, NATS_NOT_FOUND);
            EXPECT_EQ(static_cast<int>(status), 13);
        }

        const qint64 firstPid = server.pid();
        ASSERT_TRUE(server.restart());
        EXPECT_NE(server.pid(), firstPid);
        EXPECT_FALSE(processExists(firstPid));
        EXPECT_EQ(server.port(), port);
        {
            Client client(server, &clientCertificate);
            ASSERT_EQ(client.status, NATS_OK) << natsStatus_GetText(client.status);
            ASSERT_EQ(client.openBucket("BvTestBucket", false), NATS_OK) << nats_GetLastError(nullptr);
            natsStatus status = NATS_OK;
            EXPECT_EQ(readValue(client.bucket, "answer", &status), QByteArray("42"));
        }
        pid = server.pid();
        EXPECT_TRUE(processExists(pid));
    }
    EXPECT_FALSE(processExists(pid));
}

TEST(NatsServer, ConnectionWithoutClientCertificateFails)
{
    QTemporaryDir dir;
    TestCertificates certificates(dir.path() + QStringLiteral("/certs"));
    NatsServer server(certificates, dir.path() + QStringLiteral("/nats"));
    ASSERT_TRUE(server.start());
    const Client client(server, nullptr);
    EXPECT_NE(client.status, NATS_OK);
    EXPECT_EQ(client.connection, nullptr);

    // A certificate from another CA is refused as well.
    bvtest::IssueOptions options;
    options.commonName = bvtest::kTestClientFingerprint;
    const CertFiles stranger = certificates.issue(certificates.untrustedCa(), options);
    const Client other(server, &stranger);
    EXPECT_NE(other.status, NATS_OK);
}

TEST(NatsServer, TwoServersSideBySideAndAPausedOneStops)
{
    QTemporaryDir dir;
    TestCertificates certificates(dir.path() + QStringLiteral("/certs"));
    const CertFiles clientCertificate = bvtest::busClientCertificate(certificates);
    qint64 pids[2] = {};
    {
        NatsServer first(certificates, dir.path() + QStringLiteral("/first"));
        NatsServer second(certificates, dir.path() + QStringLiteral("/second"));
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(second.start());
        EXPECT_NE(first.port(), second.port());
        for (const NatsServer* server : { &first, &second }) {
            const Client client(*server, &clientCertificate);
            EXPECT_EQ(client.status, NATS_OK) << natsStatus_GetText(client.status);
        }
        pids[0] = first.pid();
        pids[1] = second.pid();

        second.pause();
        second.resume();
        const Client client(second, &clientCertificate);
        EXPECT_EQ(client.status, NATS_OK) << natsStatus_GetText(client.status);
        second.pause(); // the destructor ends it anyway
    }
    EXPECT_FALSE(processExists(pids[0]));
    EXPECT_FALSE(processExists(pids[1]));
}
