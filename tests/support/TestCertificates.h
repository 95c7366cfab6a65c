#pragma once

// Certificates and keys made at test time with the openssl command line, inside a folder of the
// test's own. Nothing here is committed: every run makes its own set.
//
// The fixed members are made on first use and then kept: a root CA with an intermediate (server
// certificates hang below it), a separate CA for clients (client certificates, the revoked and the
// expired one), and an untrusted self-signed CA. `issue` makes any other certificate on demand.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace bvtest {

enum class KeyType { P256, P384, Rsa2048 };

// A certificate with its key, as PEM files. `chainPath` holds the certificate followed by the
// intermediates up to (not including) the root; for a self-signed certificate it equals `certPath`.
struct CertFiles {
    QString certPath;
    QString keyPath;
    QString chainPath;
    QString serialHex; // upper-case hex, as openssl prints it

    QByteArray certPem() const;
    QByteArray keyPem() const;
    QByteArray chainPem() const;
    bool isNull() const { return certPath.isEmpty(); }
};

struct IssueOptions {
    QString commonName;
    QStringList dnsNames;       // subjectAltName DNS entries
    QStringList ipAddresses;    // subjectAltName IP entries
    KeyType keyType = KeyType::P256;
    QString serialHex;          // empty: the issuer's next serial
    QDateTime notBefore;        // invalid: one day ago
    QDateTime notAfter;         // invalid: one year after notBefore
    bool ca = false;            // basicConstraints CA:TRUE with keyCertSign and cRLSign
    bool noBasicConstraints = false;
    QString crlDistributionPoint; // URI of a CRL distribution point
    QString caIssuersUrl;         // URI of the authority information access "CA Issuers"
    QString extraExtensions;      // further lines of an openssl extension section
};

// One certificate authority: its certificate and key and its openssl `ca` database.
struct Authority {
    QString name;
    QString dir;
    CertFiles files;
    std::shared_ptr<Authority> parent;
};
using AuthorityPtr = std::shared_ptr<Authority>;

class TestCertificates {
public:
    // `folder` is created if needed; every file of the set lives below it.
    explicit TestCertificates(const QString& folder);

    QString folder() const { return m_folder; }

    // The fixed set.
    AuthorityPtr rootCa();
    AuthorityPtr intermediateCa();       // signed by the root
    AuthorityPtr clientCa();             // the CA for clients, self-signed, P-256
    AuthorityPtr untrustedCa();          // self-signed, trusted by nobody
    CertFiles localhostServer();         // below the intermediate: "localhost" and 127.0.0.1
    CertFiles otherNameServer();         // below the intermediate: "other.invalid" only
    CertFiles untrustedServer();         // below the untrusted CA: "localhost" and 127.0.0.1
    CertFiles boosterServer();           // below the CA for clients: the serving nodes' host name
    CertFiles client();                  // below the CA for clients
    CertFiles revokedClient();           // below the CA for clients, revoked (see clientCaCrl)
    CertFiles expiredClient();           // below the CA for clients, expired a month ago
    QString clientCaCrlPath();           // PEM CRL of the CA for clients, after every revocation

    // A new certificate under `issuer`; a null issuer makes it self-signed.
    CertFiles issue(const AuthorityPtr& issuer, const IssueOptions& options);
    // A new authority under `issuer` (null: a self-signed root).
    AuthorityPtr makeAuthority(const QString& name, const AuthorityPtr& issuer,
                               KeyType keyType = KeyType::P256, const IssueOptions& extra = {});
    // Signs a certificate signing request (PEM) with the options' dates, serial and extensions
    // (the subject comes from the request). Returns the certificate PEM, empty on failure.
    QByteArray signRequest(const AuthorityPtr& issuer, const QByteArray& csrPem,
                           const IssueOptions& options = {});
    // A certificate for a public key (PEM) whose private key is unknown here: CN, serial, end
    // date (whole days from now) and extensions from the options; it starts now. Returns the
    // certificate PEM, empty on failure. `revoke` takes it like any other.
    QByteArray signPublicKey(const AuthorityPtr& issuer, const QByteArray& publicKeyPem,
                             const IssueOptions& options = {});
    // Revokes a certificate issued by `issuer` and writes the issuer's CRL anew.
    bool revoke(const AuthorityPtr& issuer, const CertFiles& certificate);
    // Writes the issuer's CRL (PEM) and returns its path; `der` also writes "<path>.der".
    QString writeCrl(const AuthorityPtr& issuer);

    // A new private key file (PKCS#8 PEM, no pass phrase).
    QString makeKey(KeyType type, const QString& name = {});

    // PKCS#12 data (DER) made with `openssl pkcs12 -export` from the certificate and its key, with
    // the certificates of `caCertPaths` (PEM files) as its CA list in that order. `legacy` uses
    // the old ciphers (RC2 and 3DES with SHA-1). The password goes to openssl on standard input.
    QByteArray pkcs12(const CertFiles& certificate, const QStringList& caCertPaths, const QString& password,
                      bool legacy = false);
    // The DER form of a PEM certificate file.
    static QByteArray derOf(const QString& certPath);

    // Runs openssl with the arguments (and standard input); true on exit status 0.
    static bool openssl(const QStringList& arguments, QByteArray* output = nullptr,
                        const QByteArray& input = {}, QByteArray* errors = nullptr);

private:
    QString newPath(const QString& stem, const QString& suffix);
    QByteArray signCsrFile(const AuthorityPtr& issuer, const QString& csrPath,
                           const IssueOptions& options, const QString& outPath, QString* serialHex,
                           const QString& selfSignKeyPath);
    AuthorityPtr cached(const QString& key, const std::function<AuthorityPtr()>& make);
    CertFiles cachedCert(const QString& key, const std::function<CertFiles()>& make);

    QString m_folder;
    int m_counter = 0;
    std::map<QString, AuthorityPtr> m_authorities;
    std::map<QString, CertFiles> m_certificates;
};

} // namespace bvtest
