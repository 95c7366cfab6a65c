#include "tests/support/TestCertificates.h"

#include "core/foundation/BuildInfo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>

namespace bvtest {

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

QString asn1Time(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('Z');
}

QString evenHex(QString hex)
{
    hex = hex.toUpper();
    if (hex.size() % 2)
        hex.prepend(QLatin1Char('0'));
    return hex;
}

QByteArray caConfig(const QString& dir, const QString& certPath, const QString& keyPath)
{
    return QStringLiteral(
               "[ ca ]\n"
               "default_ca = CA_default\n"
               "[ CA_default ]\n"
               "dir = %1\n"
               "database = %1/index.txt\n"
               "new_certs_dir = %1/newcerts\n"
               "serial = %1/serial\n"
               "crlnumber = %1/crlnumber\n"
               "certificate = %2\n"
               "private_key = %3\n"
               "default_md = sha256\n"
               "default_days = 365\n"
               "default_crl_days = 30\n"
               "policy = policy_any\n"
               "unique_subject = no\n"
               "copy_extensions = none\n"
               "email_in_dn = no\n"
               "string_mask = utf8only\n"
               "[ policy_any ]\n"
               "countryName = optional\n"
               "stateOrProvinceName = optional\n"
               "localityName = optional\n"
               "organizationName = optional\n"
               "organizationalUnitName = optional\n"
               "commonName = optional\n"
               "emailAddress = optional\n")
        .arg(dir, certPath, keyPath)
        .toUtf8();
}

QByteArray extensionSection(const IssueOptions& options)
{
    QStringList lines;
    if (options.ca) {
        lines << QStringLiteral("basicConstraints = critical, CA:TRUE")
              << QStringLiteral("keyUsage = critical, keyCertSign, cRLSign, digitalSignature");
    } else if (!options.noBasicConstraints) {
        lines << QStringLiteral("basicConstraints = CA:FALSE")
              << QStringLiteral("keyUsage = critical, digitalSignature, keyEncipherment, keyAgreement")
              << QStringLiteral("extendedKeyUsage = serverAuth, clientAuth");
    }
    lines << QStringLiteral("subjectKeyIdentifier = hash");
    QStringList alt;
    for (const QString& name : options.dnsNames)
        alt << QStringLiteral("DNS:") + name;
    for (const QString& address : options.ipAddresses)
        alt << QStringLiteral("IP:") + address;
    if (!alt.isEmpty())
        lines << QStringLiteral("subjectAltName = ") + alt.join(QStringLiteral(", "));
    if (!options.crlDistributionPoint.isEmpty())
        lines << QStringLiteral("crlDistributionPoints = URI:") + options.crlDistributionPoint;
    if (!options.caIssuersUrl.isEmpty())
        lines << QStringLiteral("authorityInfoAccess = caIssuers;URI:") + options.caIssuersUrl;
    if (!options.extraExtensions.isEmpty())
        lines << options.extraExtensions;
    return ("[ v3_issue ]\n" + lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

bool makeCaDatabase(const QString& dir, const QString& certPath, const QString& keyPath)
{
    QDir().mkpath(dir + QStringLiteral("/newcerts"));
    const QString serial = evenHex(QString::number(QRandomGenerator::global()->bounded(0x1000, 0x7fffffff), 16));
    return writeAll(dir + QStringLiteral("/index.txt"), {})
        && writeAll(dir + QStringLiteral("/serial"), serial.toLatin1() + '\n')
        && writeAll(dir + QStringLiteral("/crlnumber"), "1000\n")
        && writeAll(dir + QStringLiteral("/ca.cnf"), caConfig(dir, certPath, keyPath));
}

QString subjectFor(const QString& commonName)
{
    return commonName.isEmpty() ? QStringLiteral("/") : QStringLiteral("/CN=") + commonName;
}

} // namespace

QByteArray CertFiles::certPem() const { return readAll(certPath); }
QByteArray CertFiles::keyPem() const { return readAll(keyPath); }
QByteArray CertFiles::chainPem() const { return readAll(chainPath); }

TestCertificates::TestCertificates(const QString& folder)
    : m_folder(QDir(folder).absolutePath())
{
    QDir().mkpath(m_folder);
}

bool TestCertificates::openssl(const QStringList& arguments, QByteArray* output,
                               const QByteArray& input, QByteArray* errors)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    if (output)
        *output = out;
    if (errors)
        *errors = err;
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && !errors)
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), err.constData());
    return ok;
}

QString TestCertificates::newPath(const QString& stem, const QString& suffix)
{
    return QStringLiteral("%1/%2-%3%4").arg(m_folder, stem).arg(++m_counter).arg(suffix);
}

QString TestCertificates::makeKey(KeyType type, const QString& name)
{
    const QString path = newPath(name.isEmpty() ? QStringLiteral("key") : name, QStringLiteral(".key.pem"));
    QStringList args { QStringLiteral("genpkey"), QStringLiteral("-out"), path };
    switch (type) {
    case KeyType::P256:
        args << QStringLiteral("-algorithm") << QStringLiteral("EC")
             << QStringLiteral("-pkeyopt") << QStringLiteral("ec_paramgen_curve:P-256");
        break;
    case KeyType::P384:
        args << QStringLiteral("-algorithm") << QStringLiteral("EC")
             << QStringLiteral("-pkeyopt") << QStringLiteral("ec_paramgen_curve:P-384");
        break;
    case KeyType::Rsa2048:
        args << QStringLiteral("-algorithm") << QStringLiteral("RSA")
             << QStringLiteral("-pkeyopt") << QStringLiteral("rsa_keygen_bits:2048");
        break;
    }
    return openssl(args) ? path : QString();
}

QByteArray TestCertificates::pkcs12(const CertFiles& certificate, const QStringList& caCertPaths,
                                    const QString& password, bool legacy)
{
    if (certificate.isNull())
        return {};
    QByteArray authorities;
    for (const QString& path : caCertPaths)
        authorities += readAll(path);
    QStringList args { QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), certificate.certPath,
                       QStringLiteral("-inkey"), certificate.keyPath, QStringLiteral("-passout"), QStringLiteral("stdin") };
    if (!authorities.isEmpty()) {
        const QString caPath = newPath(QStringLiteral("pkcs12-cas"), QStringLiteral(".pem"));
        writeAll(caPath, authorities);
        args << QStringLiteral("-certfile") << caPath;
    }
    if (legacy)
        args << QStringLiteral("-legacy");
    QByteArray der;
    if (!openssl(args, &der, password.toUtf8() + '\n'))
        return {};
    return der;
}

QByteArray TestCertificates::derOf(const QString& certPath)
{
    QByteArray der;
    if (!openssl({ QStringLiteral("x509"), QStringLiteral("-in"), certPath, QStringLiteral("-outform"), QStringLiteral("DER") }, &der))
        return {};
    return der;
}

QByteArray TestCertificates::signCsrFile(const AuthorityPtr& issuer, const QString& csrPath,
                                         const IssueOptions& options, const QString& outPath,
                                         QString* serialHex, const QString& selfSignKeyPath)
{
    // Self-signed: a database of its own, the request's own key signs.
    QString dir;
    QStringList extra;
    if (issuer) {
        dir = issuer->dir;
    } else {
        dir = newPath(QStringLiteral("selfsigned"), QString());
        if (!makeCaDatabase(dir, QString(), QString()))
            return {};
        extra << QStringLiteral("-selfsign") << QStringLiteral("-keyfile") << selfSignKeyPath;
    }
    if (!options.serialHex.isEmpty())
        writeAll(dir + QStringLiteral("/serial"), evenHex(options.serialHex).toLatin1() + '\n');
    const QString nextSerial = QString::fromLatin1(readAll(dir + QStringLiteral("/serial"))).trimmed();

    const QDateTime notBefore = options.notBefore.isValid()
        ? options.notBefore : QDateTime::currentDateTimeUtc().addDays(-1);
    const QDateTime notAfter = options.notAfter.isValid() ? options.notAfter : notBefore.addDays(366);

    const QString extPath = newPath(QStringLiteral("ext"), QStringLiteral(".cnf"));
    writeAll(extPath, extensionSection(options));

    QStringList args { QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                       QStringLiteral("-utf8"), QStringLiteral("-preserveDN"),
                       QStringLiteral("-config"), dir + QStringLiteral("/ca.cnf"),
                       QStringLiteral("-in"), csrPath, QStringLiteral("-out"), outPath,
                       QStringLiteral("-startdate"), asn1Time(notBefore),
                       QStringLiteral("-enddate"), asn1Time(notAfter),
                       QStringLiteral("-extfile"), extPath, QStringLiteral("-extensions"), QStringLiteral("v3_issue") };
    args << extra;
    if (!openssl(args))
        return {};
    if (serialHex)
        *serialHex = nextSerial.toUpper();
    return readAll(outPath);
}

CertFiles TestCertificates::issue(const AuthorityPtr& issuer, const IssueOptions& options)
{
    CertFiles files;
    const QString stem = QStringLiteral("cert");
    files.keyPath = makeKey(options.keyType, stem);
    if (files.keyPath.isEmpty())
        return {};
    const QString csrPath = newPath(stem, QStringLiteral(".csr"));
    if (!openssl({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-utf8"),
                   QStringLiteral("-key"), files.keyPath, QStringLiteral("-subj"), subjectFor(options.commonName),
                   QStringLiteral("-out"), csrPath }))
        return {};
    const QString certPath = newPath(stem, QStringLiteral(".crt.pem"));
    if (signCsrFile(issuer, csrPath, options, certPath, &files.serialHex, issuer ? QString() : files.keyPath).isEmpty())
        return {};
    files.certPath = certPath;
    if (issuer && issuer->parent) {
        files.chainPath = newPath(stem, QStringLiteral(".chain.pem"));
        writeAll(files.chainPath, readAll(certPath) + issuer->files.chainPem());
    } else {
        files.chainPath = certPath;
    }
    return files;
}

AuthorityPtr TestCertificates::makeAuthority(const QString& name, const AuthorityPtr& issuer,
                                             KeyType keyType, const IssueOptions& extra)
{
    IssueOptions options = extra;
    options.commonName = name;
    options.keyType = keyType;
    options.ca = true;
    if (!options.notBefore.isValid())
        options.notBefore = QDateTime::currentDateTimeUtc().addDays(-30);
    if (!options.notAfter.isValid())
        options.notAfter = options.notBefore.addYears(10);
    const CertFiles files = issue(issuer, options);
    if (files.isNull())
        return {};
    auto authority = std::make_shared<Authority>();
    authority->name = name;
    authority->dir = newPath(QStringLiteral("ca"), QString());
    authority->files = files;
    authority->parent = issuer;
    if (!makeCaDatabase(authority->dir, files.certPath, files.keyPath))
        return {};
    return authority;
}

QByteArray TestCertificates::signRequest(const AuthorityPtr& issuer, const QByteArray& csrPem,
                                         const IssueOptions& options)
{
    if (!issuer)
        return {};
    const QString csrPath = newPath(QStringLiteral("request"), QStringLiteral(".csr"));
    writeAll(csrPath, csrPem);
    return signCsrFile(issuer, csrPath, options, newPath(QStringLiteral("signed"), QStringLiteral(".crt.pem")), nullptr, {});
}

QByteArray TestCertificates::signPublicKey(const AuthorityPtr& issuer, const QByteArray& publicKeyPem,
                                           const IssueOptions& options)
{
    if (!issuer)
        return {};
    // The request only carries the subject: its own key is replaced by the given one.
    const QString stem = QStringLiteral("forced");
    const QString requestKey = makeKey(KeyType::P256, stem);
    const QString csrPath = newPath(stem, QStringLiteral(".csr"));
    const QString publicKeyPath = newPath(stem, QStringLiteral(".pub.pem"));
    const QString extPath = newPath(stem, QStringLiteral(".cnf"));
    const QString outPath = newPath(stem, QStringLiteral(".crt.pem"));
    if (requestKey.isEmpty() || !writeAll(publicKeyPath, publicKeyPem) || !writeAll(extPath, extensionSection(options)))
        return {};
    if (!openssl({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-utf8"), QStringLiteral("-key"),
                   requestKey, QStringLiteral("-subj"), subjectFor(options.commonName), QStringLiteral("-out"),
                   csrPath }))
        return {};
    const qint64 days = options.notAfter.isValid()
        ? std::max<qint64>(1, QDateTime::currentDateTimeUtc().daysTo(options.notAfter)) : 365;
    const QString serial = options.serialHex.isEmpty()
        ? evenHex(QString::number(QRandomGenerator::global()->bounded(0x1000, 0x7fffffff), 16))
        : evenHex(options.serialHex);
    if (!openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csrPath,
                   QStringLiteral("-CA"), issuer->files.certPath, QStringLiteral("-CAkey"), issuer->files.keyPath,
                   QStringLiteral("-force_pubkey"), publicKeyPath, QStringLiteral("-set_serial"),
                   QStringLiteral("0x") + serial, QStringLiteral("-days"), QString::number(days),
                   QStringLiteral("-extfile"), extPath, QStringLiteral("-extensions"), QStringLiteral("v3_issue"),
                   QStringLiteral("-out"), outPath }))
        return {};
    return readAll(outPath);
}

bool TestCertificates::revoke(const AuthorityPtr& issuer, const CertFiles& certificate)
{
    if (!issuer || certificate.isNull())
        return false;
    if (!openssl({ QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
                   issuer->dir + QStringLiteral("/ca.cnf"), QStringLiteral("-revoke"), certificate.certPath }))
        return false;
    return !writeCrl(issuer).isEmpty();
}

QString TestCertificates::writeCrl(const AuthorityPtr& issuer)
{
    if (!issuer)
        return {};
    const QString path = issuer->dir + QStringLiteral("/crl.pem");
    if (!openssl({ QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-gencrl"),
                   QStringLiteral("-config"), issuer->dir + QStringLiteral("/ca.cnf"),
                   QStringLiteral("-out"), path }))
        return {};
    if (!openssl({ QStringLiteral("crl"), QStringLiteral("-in"), path, QStringLiteral("-outform"),
                   QStringLiteral("DER"), QStringLiteral("-out"), path + QStringLiteral(".der") }))
        return {};
    return path;
}

AuthorityPtr TestCertificates::cached(const QString& key, const std::function<AuthorityPtr()>& make)
{
    auto it = m_authorities.find(key);
    if (it != m_authorities.end())
        return it->second;
    AuthorityPtr made = make();
    if (made)
        m_authorities[key] = made;
    return made;
}

CertFiles TestCertificates::cachedCert(const QString& key, const std::function<CertFiles()>& make)
{
    auto it = m_certificates.find(key);
    if (it != m_certificates.end())
        return it->second;
    CertFiles made = make();
    if (!made.isNull())
        m_certificates[key] = made;
    return made;
}

AuthorityPtr TestCertificates::rootCa()
{
    return cached(QStringLiteral("root"), [this] {
        return makeAuthority(QStringLiteral("Brevane Test Root CA"), nullptr);
    });
}

AuthorityPtr TestCertificates::intermediateCa()
{
    return cached(QStringLiteral("intermediate"), [this] {
        return makeAuthority(QStringLiteral("Brevane Test Intermediate CA"), rootCa());
    });
}

AuthorityPtr TestCertificates::clientCa()
{
    return cached(QStringLiteral("clients"), [this] {
        return makeAuthority(QStringLiteral("Brevane Test CA for Clients"), nullptr);
    });
}

AuthorityPtr TestCertificates::untrustedCa()
{
    return cached(QStringLiteral("untrusted"), [this] {
        return makeAuthority(QStringLiteral("Untrusted Test CA"), nullptr);
    });
}

CertFiles TestCertificates::localhostServer()
{
    return cachedCert(QStringLiteral("localhost"), [this] {
        IssueOptions options;
        options.commonName = QStringLiteral("localhost");
        options.dnsNames = { QStringLiteral("localhost") };
        options.ipAddresses = { QStringLiteral("127.0.0.1") };
        return issue(intermediateCa(), options);
    });
}

CertFiles TestCertificates::otherNameServer()
{
    return cachedCert(QStringLiteral("other"), [this] {
        IssueOptions options;
        options.commonName = QStringLiteral("other.invalid");
        options.dnsNames = { QStringLiteral("other.invalid") };
        return issue(intermediateCa(), options);
    });
}

CertFiles TestCertificates::untrustedServer()
{
    return cachedCert(QStringLiteral("untrustedServer"), [this] {
        IssueOptions options;
        options.commonName = QStringLiteral("localhost");
        options.dnsNames = { QStringLiteral("localhost") };
        options.ipAddresses = { QStringLiteral("127.0.0.1") };
        return issue(untrustedCa(), options);
    });
}

CertFiles TestCertificates::boosterServer()
{
    return cachedCert(QStringLiteral("booster"), [this] {
        IssueOptions options;
        options.commonName = QStringLiteral(BV_BUS_TLS_HOSTNAME);
        options.dnsNames = { options.commonName };
        return issue(clientCa(), options);
    });
}

CertFiles TestCertificates::client()
{
    return cachedCert(QStringLiteral("client"), [this] {
        IssueOptions options;
        options.commonName = QStringLiteral("TESTCLIENTFINGERPRINT0001");
        return issue(clientCa(), options);
    });
}

CertFiles TestCertificates::revokedClient()
{
    return cachedCert(QStringLiteral("revoked"), [this] {
        IssueOptions options;
        options.commonName = QStringLiteral("TESTCLIENTREVOKED0001");
        CertFiles files = issue(clientCa(), options);
        if (files.isNull() || !revoke(clientCa(), files))
            return CertFiles {};
        return files;
    });
}

CertFiles TestCertificates::expiredClient()
{
    return cachedCert(QStringLiteral("expired"), [this] {
        IssueOptions options;
        options.commonName = QStringLiteral("TESTCLIENTEXPIRED0001");
        options.notBefore = QDateTime::currentDateTimeUtc().addYears(-1);
        options.notAfter = QDateTime::currentDateTimeUtc().addMonths(-1);
        return issue(clientCa(), options);
    });
}

QString TestCertificates::clientCaCrlPath()
{
    revokedClient();
    const QString path = clientCa()->dir + QStringLiteral("/crl.pem");
    return QFile::exists(path) ? path : writeCrl(clientCa());
}

} // namespace bvtest
