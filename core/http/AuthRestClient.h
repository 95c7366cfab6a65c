#pragma once

// The client of the server's certificate service (path prefix "auth"): the certificate
// authority for clients, signing and enrollment requests, issued and renewed certificates,
// certificate removal, and the administrator-side calls. Each call performs one request and
// returns its NetworkReply unchanged. Host, port and shared secret follow the MDM web service.

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoRestClient.h"

#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class AuthRestClient : public DjangoRestClient {
    Q_OBJECT

public:
    static constexpr const char* kPathPrefix = "auth";

    static AuthRestClient* instance() { return BV::BVSingleton<AuthRestClient>::instance(); }

    AuthRestClient();
    ~AuthRestClient() override;

    // The issued certificate (PEM) for the common name.
    NetworkReply blockingGetCertificate(const QString& name);
    // The certificates (PEM) of the authority that signs client certificates.
    NetworkReply blockingGetCAForClientsCertificate();
    // {"public_key": PEM} over the current identity; an empty JSON-typed body for a null key.
    NetworkReply blockingRenewCertificate(const CertAndPKey& identity, const QSslKey& publicKey);
    // Asks the server to forget the identity's certificate: an empty body over that identity.
    NetworkReply blockingClearCertificate(const CertAndPKey& identity);
    // The certificates of the machines with these identifiers.
    NetworkReply blockingClearCertificates(const QStringList& identifiers);
    NetworkReply blockingSendCertificateSigningRequest(const QString& name, const QVariantMap& request);
    NetworkReply blockingSendClientEnrollmentRequest(const QVariantMap& request);

    // Administrator side.
    // The body holds the password: it never reaches the log.
    NetworkReply blockingLogin(const QString& user, const QString& password, bool forceLogout);
    NetworkReply blockingLogout();
    NetworkReply blockingForceLogoutAllSessions();
    NetworkReply blockingCheckSession(const QString& sessionKeyHash);
    // A signing request for the name on the key.
    NetworkReply blockingFetchAdminCertificate(const QString& name, const QSslKey& privateKey);
    NetworkReply blockingAcceptCertificateSigningRequest(const QStringList& requests);
    NetworkReply blockingPendingServerCertificate();
};
