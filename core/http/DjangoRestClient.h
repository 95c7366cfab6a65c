#pragma once

// The REST client of the server's web services: configured from the server's connection
// record, announces every change, and can watch whether its service answers "check_online/".

#include "core/foundation/GpbMetaTypes.h"
#include "core/http/RestClient.h"

#include "brevane/bv_gpb/BVInventoryMessages.pb.h"
#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QBasicTimer>
#include <QSslCertificate>
#include <QString>

class DjangoRestClient : public RestClient {
    Q_OBJECT

public:
    static constexpr int kDefaultCheckIntervalMs = 15000;

    DjangoRestClient(const QString& host, int port, const QString& pathPrefix, bool verifyPeer);
    ~DjangoRestClient() override;

    // Host, server_ssl_port and shared_secret of the client; nothing else set.
    gpb_server::DjangoServerData configuration() const;

    void setSharedSecret(const QString& secret) override;

    bool isOnline() const { return m_online; }
    QString lastError() const { return m_lastError; }
    QSslCertificate lastServerCertificate() const { return m_lastServerCertificate; }
    int checkIntervalMs() const { return m_checkIntervalMs; }
    // Tests shorten the wait between checks.
    void setCheckIntervalMs(int intervalMs) { m_checkIntervalMs = intervalMs; }
    bool isCheckTimerActive() const { return m_checkTimer.isActive(); }

    // The other client's configuration and online status, followed from now on; no own check.
    void bindToDjangoRestClient(DjangoRestClient* other);

public slots:
    void configure(const QString& host, int port, const QString& sharedSecret, bool checkOnline);
    void configure(const gpb_server::DjangoServerData& data, bool checkOnline = false);
    void configure(const gpb_server::Preferences& preferences, bool checkOnline = false);

signals:
    void statusChanged(bool online);
    void configurationChanged(gpb_server::DjangoServerData configuration);
    void stopTimerLater();

protected:
    // Called each time the check turns the client online.
    virtual void runIfOnline();

    void timerEvent(QTimerEvent* event) override;

private slots:
    void slotStopTimer();
    void slotBoundServiceIsOnline(bool online);

private:
    void startCheck();
    void slotCheckOnline(const NetworkReply& reply);

    bool m_online = false;
    QString m_lastError;
    QSslCertificate m_lastServerCertificate;
    QBasicTimer m_checkTimer;
    bool m_skipMark = false;
    int m_checkIntervalMs = kDefaultCheckIntervalMs;
};
