#include "tests/support/FakeCertificateService.h"

#include "tests/support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>

namespace bvtest {

namespace {

ScriptedReply jsonReply(int status, const QVariantMap& body)
{
    return ScriptedReply::json(status, QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact));
}

QString commonNameOf(const QSslCertificate& certificate)
{
    return certificate.subjectInfo(QSslCertificate::CommonName).value(0);
}

} // namespace

namespace {

HttpsTestServer::Options onPort(quint16 port)
{
    HttpsTestServer::Options options;
    options.port = port;
    return options;
}

} // namespace

FakeCertificateService::FakeCertificateService(TestCertificates& certificates, quint16 port)
    : m_certificates(certificates)
    , m_server(certificates, onPort(port))
{
    m_issueOptions.dnsNames = { QStringLiteral("client.test") };
    m_server.route("GET", "/auth/ca_for_clients", [this](const RecordedRequest&) {
        const std::lock_guard lock(m_mutex);
        if (m_caFailureStatus != 0)
            return ScriptedReply::json(m_caFailureStatus, R"({"detail":"no CA"})");
        return ScriptedReply::text(200, m_caBody ? *m_caBody : authority()->files.certPem(), "application/x-pem-file");
    });
    m_server.route("GET", "/auth/client/certificate/*",
                   [this](const RecordedRequest& request) { return certificate(request); });
    m_server.route("POST", "/auth/client/enrollment_request", [this](const RecordedRequest& request) {
        const QVariantMap body = QJsonDocument::fromJson(request.body).object().toVariantMap();
        return enrol(request, body.value(QStringLiteral("device_id")).toString());
    });
    m_server.route("POST", "/auth/client/certificate_signing_request/*", [this](const RecordedRequest& request) {
        return enrol(request, QString::fromUtf8(request.path.mid(request.path.lastIndexOf('/') + 1)));
    });
    m_server.route("POST", "/auth/client/certificate_renewal",
                   [this](const RecordedRequest& request) { return renew(request); });
    m_server.route("GET", "/crl/ca_for_clients.crl", [this](const RecordedRequest&) {
        const std::lock_guard lock(m_mutex);
        return ScriptedReply::text(200, readFile(m_certificates.writeCrl(authority())), "application/pkix-crl");
    });
}

FakeCertificateService::~FakeCertificateService() = default;

bool FakeCertificateService::start()
{
    return m_server.start();
}

void FakeCertificateService::stop()
{
    m_server.stop();
}

void FakeCertificateService::setAuthority(const AuthorityPtr& authority)
{
    const std::lock_guard lock(m_mutex);
    m_authority = authority;
}

AuthorityPtr FakeCertificateService::authority() const
{
    const std::lock_guard lock(m_mutex);
    return m_authority ? m_authority : m_certificates.clientCa();
}

void FakeCertificateService::setCaBody(const QByteArray& body)
{
    const std::lock_guard lock(m_mutex);
    m_caBody = body;
}

void FakeCertificateService::setCaFailureStatus(int status)
{
    const std::lock_guard lock(m_mutex);
    m_caFailureStatus = status;
}

void FakeCertificateService::setIssueOptions(const IssueOptions& options)
{
    const std::lock_guard lock(m_mutex);
    m_issueOptions = options;
}

void FakeCertificateService::setEnrollment(Enrollment enrollment)
{
    const std::lock_guard lock(m_mutex);
    m_enrollment = enrollment;
}

void FakeCertificateService::setRenewal(Renewal renewal, int failureStatus)
{
    const std::lock_guard lock(m_mutex);
    m_renewal = renewal;
    m_renewalFailureStatus = failureStatus;
}

void FakeCertificateService::setCertificateStatus(int status)
{
    const std::lock_guard lock(m_mutex);
    m_certificateStatus = status;
}

void FakeCertificateService::acceptPending()
{
    const std::lock_guard lock(m_mutex);
    for (auto entry = m_pending.cbegin(); entry != m_pending.cend(); ++entry)
        m_issued.insert(entry.key(), sign(entry.value()));
    m_pending.clear();
}

void FakeCertificateService::setIssued(const QString& commonName, const QByteArray& certificatePem)
{
    const std::lock_guard lock(m_mutex);
    m_issued.insert(commonName, certificatePem);
}

QByteArray FakeCertificateService::issued(const QString& commonName) const
{
    const std::lock_guard lock(m_mutex);
    return m_issued.value(commonName);
}

QList<QByteArray> FakeCertificateService::allIssued() const
{
    const std::lock_guard lock(m_mutex);
    return m_issued.values();
}

bool FakeCertificateService::revoke(const QByteArray& certificatePem)
{
    const std::lock_guard lock(m_mutex);
    CertFiles files;
    files.certPath = testPath(QStringLiteral("certificate-service/revoked-%1.pem")
                                  .arg(QString::fromLatin1(QSslCertificate(certificatePem).serialNumber().replace(':', ""))));
    return writeFile(files.certPath, certificatePem) && m_certificates.revoke(authority(), files);
}

QList<QVariantMap> FakeCertificateService::enrollmentBodies() const
{
    const std::lock_guard lock(m_mutex);
    return m_enrollmentBodies;
}

QList<RecordedRequest> FakeCertificateService::requestsTo(const QByteArray& endpoint) const
{
    QList<RecordedRequest> selected;
    for (const RecordedRequest& request : m_server.requests()) {
        if (request.path.startsWith("/auth/" + endpoint))
            selected.append(request);
    }
    return selected;
}

QByteArray FakeCertificateService::sign(const QByteArray& csr)
{
    return m_certificates.signRequest(authority(), csr, m_issueOptions);
}

ScriptedReply FakeCertificateService::enrol(const RecordedRequest& request, const QString& commonName)
{
    const std::lock_guard lock(m_mutex);
    const QVariantMap body = QJsonDocument::fromJson(request.body).object().toVariantMap();
    m_enrollmentBodies.append(body);
    const QByteArray csr = body.value(QStringLiteral("csr")).toString().toLatin1();
    switch (m_enrollment) {
    case Enrollment::IssueInReply: {
        const QByteArray certificate = sign(csr);
        if (certificate.isEmpty())
            return jsonReply(400, { { QStringLiteral("detail"), QStringLiteral("bad request") } });
        m_issued.insert(commonName, certificate);
        return jsonReply(200, { { QStringLiteral("certificate"), QString::fromLatin1(certificate) } });
    }
    case Enrollment::Pending:
        m_pending.insert(commonName, csr);
        return jsonReply(200, { { QStringLiteral("status"), QStringLiteral("pending") } });
    case Enrollment::AlreadyExisted:
        return jsonReply(400, { { QStringLiteral("csr_already_existed"), true },
                                { QStringLiteral("detail"), QStringLiteral("exists") } });
    case Enrollment::Refused:
        return jsonReply(400, { { QStringLiteral("detail"), QStringLiteral("refused") } });
    case Enrollment::ServerError:
        break;
    }
    return jsonReply(500, { { QStringLiteral("detail"), QStringLiteral("server error") } });
}

ScriptedReply FakeCertificateService::certificate(const RecordedRequest& request)
{
    const std::lock_guard lock(m_mutex);
    const QString commonName = QString::fromUtf8(request.path.mid(request.path.lastIndexOf('/') + 1));
    if (m_certificateStatus != 0 && m_certificateStatus != 200)
        return jsonReply(m_certificateStatus, { { QStringLiteral("detail"), QStringLiteral("scripted") } });
    if (m_issued.contains(commonName))
        return ScriptedReply::text(200, m_issued.value(commonName), "application/x-pem-file");
    if (m_pending.contains(commonName))
        return jsonReply(404, { { QStringLiteral("detail"), QStringLiteral("not accepted yet") } });
    return jsonReply(400, { { QStringLiteral("detail"), QStringLiteral("unknown client") } });
}

ScriptedReply FakeCertificateService::renew(const RecordedRequest& request)
{
    const std::lock_guard lock(m_mutex);
    const QSslCertificate presented = request.clientCertificate;
    const QSslCertificate authorityCertificate(authority()->files.certPem());
    if (presented.isNull() || presented.issuerDisplayName() != authorityCertificate.subjectDisplayName())
        return jsonReply(403, { { QStringLiteral("detail"), QStringLiteral("client certificate required") } });
    if (m_renewal == Renewal::Fail)
        return jsonReply(m_renewalFailureStatus, { { QStringLiteral("detail"), QStringLiteral("renewal refused") } });
    if (m_renewal == Renewal::NoCertificate)
        return ScriptedReply::text(200, "<html>renewed</html>", "text/html");

    IssueOptions options = m_issueOptions;
    options.commonName = commonNameOf(presented);
    QByteArray certificate;
    if (m_renewal == Renewal::IssueOtherKey) {
        certificate = m_certificates.issue(authority(), options).certPem();
    } else {
        const QVariantMap body = QJsonDocument::fromJson(request.body).object().toVariantMap();
        const QByteArray publicKey = body.contains(QStringLiteral("public_key"))
            ? body.value(QStringLiteral("public_key")).toString().toLatin1()
            : presented.publicKey().toPem();
        certificate = m_certificates.signPublicKey(authority(), publicKey, options);
    }
    m_issued.insert(options.commonName, certificate);
    return ScriptedReply::text(200, certificate, "application/x-pem-file");
}

} // namespace bvtest
