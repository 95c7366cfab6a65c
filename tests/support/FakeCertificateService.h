#pragma once

// The server's certificate service as the client identity meets it, on the HTTPS test server
// (127.0.0.1, a free port, path prefix "/auth"): the CA for clients, issued certificates by
// common name, enrolment and signing requests, renewal over the client's own certificate, and
// the revocation list at "/crl/ca_for_clients.crl". Requests are signed with the test set's CA
// for clients (or another authority) with the chosen serial, dates and names; certificates are
// revoked on demand; every request is recorded.
//
//     bvtest::FakeCertificateService service(certificates);
//     ASSERT_TRUE(service.start());
//     service.setEnrollment(bvtest::FakeCertificateService::Enrollment::IssueInReply);
//     ... client->setHost("127.0.0.1"); client->setPort(service.port()); ...

#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace bvtest {

class FakeCertificateService {
public:
    // How an enrolment ("client/enrollment_request") or a signing request
    // ("client/certificate_signing_request/<cn>") is answered.
    enum class Enrollment {
        IssueInReply,   // signed at once; the reply carries "certificate"
        Pending,        // kept; the certificate comes later (acceptPending)
        AlreadyExisted, // 400 with "csr_already_existed": true
        Refused,        // 400 with details
        ServerError,    // 500
    };
    // How a renewal ("client/certificate_renewal") is answered.
    enum class Renewal {
        Issue,          // for "public_key", or for the presented certificate's key
        IssueOtherKey,  // a certificate for a key of its own
        NoCertificate,  // 200 with a body that is no certificate
        Fail,           // renewalFailureStatus
    };

    // Listens on a free port unless one is given.
    explicit FakeCertificateService(TestCertificates& certificates, quint16 port = 0);
    ~FakeCertificateService();

    bool start();
    void stop();
    quint16 port() const { return m_server.port(); }
    HttpsTestServer& server() { return m_server; }

    // The signing authority (default: the test set's CA for clients); its certificate is the
    // "ca_for_clients" body unless a body is set.
    void setAuthority(const AuthorityPtr& authority);
    AuthorityPtr authority() const;
    void setCaBody(const QByteArray& body);
    // "ca_for_clients" answers with this status (0: normally).
    void setCaFailureStatus(int status);

    // Options of the next certificates signed (serial, dates, names); the common name comes
    // from the request. By default a DNS name, so the certificate suits the bus.
    void setIssueOptions(const IssueOptions& options);
    void setEnrollment(Enrollment enrollment);
    void setRenewal(Renewal renewal, int failureStatus = 500);
    // "client/certificate/<cn>" answers with this status instead of what it knows (0: normally:
    // 200 with the certificate, 404 while a request waits, 400 without either).
    void setCertificateStatus(int status);

    // Issues every pending request; the certificates are then fetched by common name.
    void acceptPending();
    // Stores a certificate as issued for the common name.
    void setIssued(const QString& commonName, const QByteArray& certificatePem);
    QByteArray issued(const QString& commonName) const;
    // Every issued certificate (PEM).
    QList<QByteArray> allIssued() const;
    // Revokes a certificate of the authority and publishes the new list.
    bool revoke(const QByteArray& certificatePem);

    // The JSON bodies of the enrolments and signing requests received.
    QList<QVariantMap> enrollmentBodies() const;
    QList<RecordedRequest> requests() const { return m_server.requests(); }
    // The requests whose path starts with "/auth/" followed by the endpoint.
    QList<RecordedRequest> requestsTo(const QByteArray& endpoint) const;

private:
    ScriptedReply enrol(const RecordedRequest& request, const QString& commonName);
    ScriptedReply renew(const RecordedRequest& request);
    ScriptedReply certificate(const RecordedRequest& request);
    QByteArray sign(const QByteArray& csr);

    TestCertificates& m_certificates;
    HttpsTestServer m_server;
    mutable std::recursive_mutex m_mutex;
    AuthorityPtr m_authority;
    std::optional<QByteArray> m_caBody;
    int m_caFailureStatus = 0;
    IssueOptions m_issueOptions;
    Enrollment m_enrollment = Enrollment::IssueInReply;
    Renewal m_renewal = Renewal::Issue;
    int m_renewalFailureStatus = 500;
    int m_certificateStatus = 0;
    QMap<QString, QByteArray> m_pending;
    QMap<QString, QByteArray> m_issued;
    QList<QVariantMap> m_enrollmentBodies;
};

} // namespace bvtest
