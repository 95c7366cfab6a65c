#include "core/http/AuthRestClient.h"

#include "core/crypto/KeysAndRequests.h"
#include "core/http/DjangoService.h"
#include "core/http/JsonHelpers.h"

AuthRestClient::AuthRestClient()
    : DjangoRestClient(QString(), 0, QString::fromLatin1(kPathPrefix), true)
{
    // Direct: the reconfiguration runs in the thread that configured the MDM web service.
    BV::DjangoService* service = BV::BVSingleton<BV::DjangoService>::instance();
    connect(
        service, &BV::DjangoService::configurationChanged, this,
        [this, service] { configure(service->host(), service->port(), service->sharedSecret(), false); },
        Qt::DirectConnection);
}

AuthRestClient::~AuthRestClient() = default;

NetworkReply AuthRestClient::blockingGetCertificate(const QString& name)
{
    return blockingGet(QStringLiteral("client/certificate/%1").arg(name));
}

NetworkReply AuthRestClient::blockingGetCAForClientsCertificate()
{
    return blockingGet(QStringLiteral("ca_for_clients"));
}

NetworkReply AuthRestClient::blockingRenewCertificate(const CertAndPKey& identity, const QSslKey& publicKey)
{
    const QByteArray body = publicKey.isNull()
        ? QByteArray()
        : jsonSerialize(QVariantMap { { QStringLiteral("public_key"), QString::fromLatin1(publicKey.toPem()) } });
    return blockingPost(QStringLiteral("client/certificate_renewal"), identity, body, kJsonContentType);
}

NetworkReply AuthRestClient::blockingClearCertificate(const CertAndPKey& identity)
{
    return blockingPost(QStringLiteral("client/clear_certificate"), identity, QByteArray(), QByteArray());
}

NetworkReply AuthRestClient::blockingClearCertificates(const QStringList& identifiers)
{
    return blockingPost(QStringLiteral("client/clear_certificates?identifier=device_id"), identifiers);
}

NetworkReply AuthRestClient::blockingSendCertificateSigningRequest(const QString& name, const QVariantMap& request)
{
    return blockingPost(QStringLiteral("client/certificate_signing_request/%1").arg(name), request);
}

NetworkReply AuthRestClient::blockingSendClientEnrollmentRequest(const QVariantMap& request)
{
    return blockingPost(QStringLiteral("client/enrollment_request"), request);
}

NetworkReply AuthRestClient::blockingLogin(const QString& user, const QString& password, bool forceLogout)
{
    const QVariantMap body { { QStringLiteral("username"), user },
                             { QStringLiteral("password"), password },
                             { QStringLiteral("force_logout"), forceLogout } };
    return blockingPostUnlogged(QStringLiteral("login"), jsonSerialize(body), kJsonContentType);
}

NetworkReply AuthRestClient::blockingLogout()
{
    return blockingPost(QStringLiteral("logout"), QByteArray(), kJsonContentType);
}

NetworkReply AuthRestClient::blockingForceLogoutAllSessions()
{
    return blockingPost(QStringLiteral("force_logout"), QVariantMap { { QStringLiteral("all_sessions"), true } });
}

NetworkReply AuthRestClient::blockingCheckSession(const QString& sessionKeyHash)
{
    return blockingPost(QStringLiteral("check_session"),
                        QVariantMap { { QStringLiteral("session_key_hash"), sessionKeyHash } });
}

NetworkReply AuthRestClient::blockingFetchAdminCertificate(const QString& name, const QSslKey& privateKey)
{
    const QByteArray csr = BV::generateCerticateSigningRequestFromExistingPrivateKey(name, privateKey.toPem());
    return blockingPost(QStringLiteral("generate_certificate"),
                        QVariantMap { { QStringLiteral("csr"), QString::fromLatin1(csr) } });
}

NetworkReply AuthRestClient::blockingAcceptCertificateSigningRequest(const QStringList& requests)
{
    return blockingPost(QStringLiteral("client/accept_certificate_signing_request"), requests);
}

NetworkReply AuthRestClient::blockingPendingServerCertificate()
{
    return blockingGet(QStringLiteral("server/pending_certificate"));
}
