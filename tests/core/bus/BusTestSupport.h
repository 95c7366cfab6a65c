#pragma once

// What the bus controller tests share: real nats-servers with the bus certificates, a plain
// nats.c peer that plays the server side, security handlers that pass messages through (or
// throw), and the controller's connection settings for the servers.

#include "core/bus/MessagingController.h"
#include "core/bus/Subjects.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeBusServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NatsServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nats/nats.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace bustest {

using msg::nats::MessagingController;

// The security handler of the tests: messages go as they are. decryptRequest can be told to
// throw a logic error or to report a revoked certificate.
class PassThroughSecurityHandler : public msg::ClientMessageSecurityHandlerBase {
public:
    enum class Decryption { PassThrough, Fail, Revoked };

    explicit PassThroughSecurityHandler(std::shared_ptr<std::atomic<Decryption>> mode = {})
        : m_mode(mode ? std::move(mode) : std::make_shared<std::atomic<Decryption>>(Decryption::PassThrough))
    {
    }

    std::pair<msg::Message, QByteArray> encryptRequest(const msg::Message& request) const override
    {
        const msg::Message plain(request.subject, request.data);
        return { msg::Message(request.subject, request.data, MessagingController::toNatsMessage(plain)), {} };
    }
    msg::Message decryptRequest(const msg::Message& request) const override
    {
        switch (m_mode->load()) {
        case Decryption::Fail:
            throw std::logic_error("decryption failed");
        case Decryption::Revoked:
            throw msg::nats::CertificateRevoked(4711);
        case Decryption::PassThrough:
            break;
        }
        return msg::Message(request.subject, "decrypted:" + request.data, request.nativeHandle);
    }
    msg::Message encryptReply(const msg::Message& request, const QByteArray& data) const override
    {
        const QByteArray replySubject = natsMsg_GetReply(static_cast<natsMsg*>(request.nativeHandle.get()));
        const msg::Message plain(replySubject, data);
        return msg::Message(replySubject, data, MessagingController::toNatsMessage(plain));
    }
    msg::Message decryptReply(const msg::Message& reply, const QByteArray&) const override { return reply; }

private:
    std::shared_ptr<std::atomic<Decryption>> m_mode;
};

// A plain nats.c connection with the bus client certificate, playing the server side.
class Peer {
public:
    Peer(const bvtest::NatsServer& server, const bvtest::CertFiles& certificate)
    {
        status = bvtest::connectToBus(server, certificate, &connection);
        if (status == NATS_OK) {
            jsOptions jetStreamOptions;
            jsOptions_Init(&jetStreamOptions);
            jetStreamOptions.Domain = "server";
            status = natsConnection_JetStream(&jetStream, connection, &jetStreamOptions);
        }
    }
    ~Peer()
    {
        for (natsSubscription* subscription : subscriptions)
            natsSubscription_Destroy(subscription);
        jsCtx_Destroy(jetStream);
        natsConnection_Destroy(connection);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    natsSubscription* subscribeSync(const char* subject)
    {
        natsSubscription* subscription = nullptr;
        if (natsConnection_SubscribeSync(&subscription, connection, subject) != NATS_OK)
            return nullptr;
        natsConnection_Flush(connection);
        subscriptions.push_back(subscription);
        return subscription;
    }

    natsStatus publish(const char* subject, const char* data)
    {
        const natsStatus result = natsConnection_PublishString(connection, subject, data);
        return result == NATS_OK ? natsConnection_Flush(connection) : result;
    }

    natsStatus addStream(const char* name, const char* subject)
    {
        jsStreamConfig config;
        jsStreamConfig_Init(&config);
        config.Name = name;
        const char* subjects[] = { subject };
        config.Subjects = subjects;
        config.SubjectsLen = 1;
        jsStreamInfo* info = nullptr;
        const natsStatus result = js_AddStream(&info, jetStream, &config, nullptr, nullptr);
        jsStreamInfo_Destroy(info);
        return result;
    }

    natsStatus publishToStream(const char* subject, const char* data)
    {
        jsPubAck* acknowledgement = nullptr;
        const natsStatus result = js_Publish(&acknowledgement, jetStream, subject, data,
                                             static_cast<int>(strlen(data)), nullptr, nullptr);
        jsPubAck_Destroy(acknowledgement);
        return result;
    }

    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    natsStatus status = NATS_OK;
    std::vector<natsSubscription*> subscriptions;
};

// The text of a library message's header, empty when absent.
inline std::string headerOf(natsMsg* message, const char* name)
{
    const char* value = nullptr;
    return natsMsgHeader_Get(message, name, &value) == NATS_OK && value ? value : "";
}

class BusTest : public ::testing::Test {
protected:
    BusTest()
        : certificates(dir.path() + QStringLiteral("/certs"))
        , clientCertificate(bvtest::busClientCertificate(certificates))
    {
        // One controller at a time: its reconnections need no spread, and the waits stay short.
        qputenv("BVCLD_NATS_RECONNECT_SPREAD_MS", "100");
    }

    // A server of its own folder, started.
    bvtest::NatsServer& startServer()
    {
        servers.push_back(std::make_unique<bvtest::NatsServer>(
            certificates, dir.path() + QStringLiteral("/nats%1").arg(servers.size())));
        EXPECT_TRUE(servers.back()->start());
        return *servers.back();
    }

    gpb_server::NatsConfiguration configurationFor(const std::vector<const bvtest::NatsServer*>& list) const
    {
        gpb_server::NatsConfiguration configuration;
        for (const bvtest::NatsServer* server : list)
            configuration.add_servers(server->url().toStdString());
        configuration.set_connection_name("Brevane Client test");
        configuration.set_ca(bvtest::readFile(servers.front()->caPath()).toStdString());
        configuration.set_expected_hostname(msg::kBoosterOrServerHostname.toStdString());
        configuration.set_client_certificate(clientCertificate.certPem().toStdString());
        configuration.set_client_private_key(clientCertificate.keyPem().toStdString());
        return configuration;
    }

    // A controller with the pass-through handler that counts its `connected` signals.
    std::unique_ptr<MessagingController> makeController(
        std::shared_ptr<std::atomic<PassThroughSecurityHandler::Decryption>> mode = {})
    {
        auto controller = std::make_unique<MessagingController>();
        controller->setClientMessageSecurityHandler(std::make_unique<PassThroughSecurityHandler>(std::move(mode)));
        QObject::connect(controller.get(), &MessagingController::connected, [this] { ++connectedCount; });
        return controller;
    }

    // Returns once the server has seen everything the controller sent before (its flush).
    static void syncWithServer(MessagingController& controller)
    {
        controller.publish(msg::Message("bvtest.sync", {}));
    }

    bool waitForLog(const char* level, const QString& message, int timeoutMs = bvtest::kGenerousWaitMs)
    {
        return bvtest::runEventLoopUntil([&] { return log.has(level, message); }, timeoutMs);
    }

    int countLog(const char* level, const QString& message) const
    {
        return log.messagesOf(QString::fromLatin1(level)).count(message);
    }

    QTemporaryDir dir;
    bvtest::LogCapture log;
    bvtest::TestCertificates certificates;
    bvtest::CertFiles clientCertificate;
    std::vector<std::unique_ptr<bvtest::NatsServer>> servers;
    int connectedCount = 0;
};

inline QString connectedLine(const bvtest::NatsServer& server)
{
    return QStringLiteral("[openConnection] Successfully connected to NATS: ") + server.url();
}

} // namespace bustest
