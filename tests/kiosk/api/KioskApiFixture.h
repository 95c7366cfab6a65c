#pragma once

// Shared by the tests of the kiosk's link to the daemon: items and states in the daemon's own
// types, the link's log lines, the daemon settings naming the fake server's port, and a fixture
// with the fake kiosk server, the link and the recorded log.

#include "kiosk/api/BvcldServerApi.h"

#include "core/plist/PListDocument.h"
#include "kiosk/config/BvcldConfigurationService.h"
#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/FakeKioskServer.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kioskapitest {

using kiosk::BvcldServerApi;
using kiosk::ServerUpdate;
using kiosktest::FakeDelays;
using kiosktest::RecordedLog;

inline gpb_kiosk::KioskFileset item(qint64 revisionId, gpb_kiosk::KioskFileset::Status status, const std::string& title)
{
    gpb_kiosk::KioskFileset fileset;
    fileset.set_fileset_revision_id(revisionId);
    fileset.set_fileset_id(revisionId * 10);
    fileset.set_status(status);
    fileset.set_version(1);
    fileset.mutable_kiosk_info()->set_title(title);
    return fileset;
}

inline gpb_kiosk::ControllerState state(bool connected, const QList<gpb_kiosk::KioskFileset>& items)
{
    gpb_kiosk::ControllerState controllerState;
    controllerState.set_connected(connected);
    for (const gpb_kiosk::KioskFileset& fileset : items)
        *controllerState.add_fileset() = fileset;
    return controllerState;
}

inline gpb_kiosk::MsgWrapper envelopeOf(gpb_kiosk::MsgType type)
{
    gpb_kiosk::MsgWrapper envelope;
    envelope.set_msgtype(type);
    return envelope;
}

inline QString line(const char* level, const QString& message)
{
    return QLatin1String(level) + QStringLiteral(" [BVCLD] ") + message;
}

inline const QString kRetry = line("SEVERE", QStringLiteral("Failed to connect to bvcld, retrying in 3 seconds"));
inline const QString kConnected = line("INFO", QStringLiteral("Connected to bvcld"));
inline const QString kClosed = line("INFO", QStringLiteral("Bvcld socket closed, reconnecting"));
inline const QString kReadFailed = line("SEVERE", QStringLiteral("Failed to read message from bvcld"));

inline QString connecting(quint16 port)
{
    return line("INFO", QStringLiteral("Connecting to bvcld at localhost:%1").arg(port));
}

inline void writeSettings(quint16 kioskPort)
{
    const QString path = kiosk::BvcldConfigurationServiceMac::settingsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    PListDocument document;
    document.insert(QStringLiteral("kioskPort"), kioskPort);
    ASSERT_TRUE(document.save(path, true));
}

class BvcldServerApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv(BvcldServerApi::kServerUidVariable, QByteArray::number(::getuid()).constData(), 1);
        log = RecordedLog::attach();
        ASSERT_TRUE(server.listen());
        server.setState(state(true, { item(1, gpb_kiosk::KioskFileset::NOT_INSTALLED, "One"),
                                      item(2, gpb_kiosk::KioskFileset::INSTALLED, "Two") }));
        writeSettings(server.port());
    }

    void TearDown() override
    {
        api.reset();
        kiosk::KioskLogger::instance().removeOutput(log);
    }

    void start()
    {
        configuration = std::make_unique<kiosk::BvcldConfigurationServiceMac>();
        api = std::make_unique<BvcldServerApi>(configuration.get(), ipAddressFinder);
        api->init();
    }

    // Started, connected, with the first state handled.
    void startConnected()
    {
        start();
        ASSERT_TRUE(kiosktest::waitFor(api->waitForBvcldConnection()));
        ASSERT_TRUE(api->socketConnected());
    }

    bool waitForLine(const QString& text, qsizetype count = 1)
    {
        return bvtest::runEventLoopUntil([&] { return log->count(text) >= count; });
    }

    QList<qint64> tableIds() const
    {
        QList<qint64> ids;
        for (const kiosk::protocol::KioskFileset& fileset : api->filesets())
            ids.append(fileset.filesetRevisionId);
        return ids;
    }

    FakeDelays delays;
    bvtest::FakeKioskServer server;
    std::shared_ptr<RecordedLog> log;
    std::unique_ptr<kiosk::BvcldConfigurationServiceMac> configuration;
    std::unique_ptr<BvcldServerApi> api;
    // Given to the link when it starts.
    kiosk::IpAddressFinder* ipAddressFinder = nullptr;
};

struct UpdateRecorder {
    QList<ServerUpdate> updates;
    kiosk::StreamSubscription subscription;

    explicit UpdateRecorder(kiosk::ServerApi& api)
    {
        subscription = api.onUpdate().listen([this](const ServerUpdate& update) { updates.append(update); });
    }
    qsizetype count(ServerUpdate update) const { return updates.count(update); }
};

} // namespace kioskapitest
