#pragma once

// The MDM web service's reads of the kiosk as the daemon meets them, answered on an HTTPS test
// server of the caller's: the certificate service's, since the real server offers both on the
// port its MDM settings name, which the daemon also takes for the certificate service.
//
//     GET /kiosk/v2/desktop/<device>/information      the organisation (information())
//     GET /kiosk/v2/desktop/<device>/users-to-invite  no invitations (usersToInvite())
//     GET /api/organization_info                      the lost-mode texts (organizationInformation())
//     GET /api/vppv2/license_report/<device>          no licences ({})
//     GET /api/get-package-hashes?platform=&app=      the MD5s published for the app (publishPackageHashes)
//
// A request without the shared secret as "Authorization" (base64, as the REST clients send it)
// gets 403; one for a device the check does not know gets 404.
//
//     bvtest::FakeCertificateService certificateService(certificates);
//     bvtest::FakeMdmService mdm(certificateService.server(), [&](const QString& device) {
//         return !certificateService.issued(device).isEmpty();
//     });

#include "tests/support/HttpsTestServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <mutex>

namespace bvtest {

class FakeMdmService {
public:
    // Runs on the server's thread.
    using DeviceCheck = std::function<bool(const QString& device)>;

    // Adds the routes to the server, which calls the service until it stops: stop it (or end its
    // clients) before the service goes. The secret is random.
    FakeMdmService(HttpsTestServer& server, DeviceCheck knowsDevice);

    quint16 port() const { return m_server.port(); }
    const QByteArray& sharedSecret() const { return m_sharedSecret; }

    // The organisation the information names.
    static QString organizationName() { return QStringLiteral("Demonstration Ltd"); }
    static QString organizationShortName() { return QStringLiteral("DEMO"); }
    static QString organizationAddress() { return QStringLiteral("12 Harbour Street\nPort Example 4021"); }
    static QString organizationEmail() { return QStringLiteral("it-desk@demonstration.example"); }
    static QString organizationPhone() { return QStringLiteral("+1 555 0100"); }

    // From now on the package hashes of the app (on platform "OSX") are the MD5s of these packages.
    void publishPackageHashes(const QString& app, const QList<QByteArray>& packages);

    // The bodies of the answers; the last verification is the time the service was made.
    QJsonObject information() const;
    static QJsonObject usersToInvite();
    static QJsonObject organizationInformation();

private:
    ScriptedReply answer(const RecordedRequest& request) const;

    HttpsTestServer& m_server;
    const DeviceCheck m_knowsDevice;
    const QByteArray m_sharedSecret;
    const QDateTime m_made;
    mutable std::mutex m_mutex;
    QMap<QString, QJsonArray> m_packageHashes;
};

} // namespace bvtest
