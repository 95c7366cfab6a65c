#pragma once

// The client identity: the machine's client certificate in "/private/var/Brevane", enrolled with
// the certificate service under the machine fingerprint, and the bus settings made from it. It
// registers itself as the bus's client identity, so the bus's message security can follow its
// settings and ask it for a new certificate.
//
// What it needs from the daemon above it comes through hooks the daemon registers: the
// settings it reads, the catalog's connection reset, the imaging flag and the enrolment record.

#include "core/bus/ClientIdentity.h"
#include "core/net/Security.h"

#include "records/BVIMacOSClient.h"

#include <QStringList>

#include <atomic>

#include <functional>

class ClientSecurity : public Security, public msg::ClientIdentity {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultCertificateServicePort = 20443;
    // Bus URLs separated by commas that replace the ones the settings give.
    static constexpr char kBusServersVariable[] = "BVCLD_NATS_SERVERS";
    // The certificate service's port until the MDM settings name one, in place of 20443.
    static constexpr char kCertificateServicePortVariable[] = "BVCLD_CERTIFICATE_SERVICE_PORT";

    // The settings the identity reads.
    struct Settings {
        // Empty when not set.
        QString server;
        // The hosts of the boosters that are set, booster1 first.
        QStringList boosters;
        int tickleIntervalSeconds = 120;
        QString clientName;
    };
    using SettingsView = std::function<Settings()>;
    using Hook = std::function<void()>;
    using RecordProvider = std::function<BVIMacOSClient()>;
    // Tells whether the daemon runs in imaging mode.
    using ImagingModeSource = bool (*)();

    // Registered by the daemon; without a view the defaults above apply.
    static void setSettingsView(SettingsView view);
    // Runs whenever the identity starts an enrolment or writes a certificate (the catalog
    // counts as not connected then).
    static void setDisconnectHook(Hook hook);
    // Installed by the main controller; without one imaging mode is off.
    static void setImagingModeSource(ImagingModeSource source);
    static bool imagingMode();
    // The machine's record for the enrolment; without a provider an empty record.
    static void setRecordProvider(RecordProvider provider);

    // BV::BVSingleton<ClientSecurity>::instance().
    static ClientSecurity* instance();
    ~ClientSecurity() override;

    quint16 certificateServicePort() const { return m_certificateServicePort; }
    void setCertificateServicePort(quint16 port) { m_certificateServicePort = port; }

    // The bus client settings, made anew from the files and the settings.
    gpb_server::NatsConfiguration natsConfiguration() const;

    QMetaObject::Connection onConfigurationChanged(QObject* context, std::function<void()> slot) override;

    void fallbackToUntrusted() override;
    bool checkCertificateImpl() override;
    // The enrolment; also called when the server reports the client certificate revoked.
    bool sendCertificateSigningRequest() override;
    void retryLaterCheckCertificate() override;
    // The machine fingerprint.
    QString getCommonName() const override;
    bool writeCertificateOnDiskAndUpdate(const QByteArray& certificatePem) override;

protected:
    // The certificate folder; empty means "/private/var/Brevane" (the daemon's case).
    explicit ClientSecurity(const QString& certificateFolder = QString());

private:
    bool enrol();

    // The MDM server settings overwrite it with their server_ssl_port whenever they arrive.
    std::atomic<quint16> m_certificateServicePort { kDefaultCertificateServicePort };
    // Set while an enrolment runs: the certificate it brings is checked, and a check that asks
    // for another enrolment (an issued certificate that is already expired, a clock far ahead)
    // must not start one inside it.
    std::atomic<bool> m_enrolling { false };
};
