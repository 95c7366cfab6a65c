#include "tests/support/FakeMdmService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace bvtest {

namespace {

const QByteArray kDevicePrefix = "/kiosk/v2/desktop/";
const QByteArray kLicenceReportPrefix = "/api/vppv2/license_report/";
const QByteArray kOrganizationPath = "/api/organization_info";
const QByteArray kPackageHashesPath = "/api/get-package-hashes";

QByteArray randomSecret()
{
    QByteArray bytes(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}

ScriptedReply jsonReply(int status, const QJsonObject& body)
{
    return ScriptedReply::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ScriptedReply detail(int status, const QString& text)
{
    return jsonReply(status, QJsonObject { { QStringLiteral("detail"), text } });
}

// The device of a path that continues the prefix with "<device>" and, when a rest is asked for,
// "/<rest>"; empty when the path has another shape.
QString deviceOf(const QByteArray& path, const QByteArray& prefix, QByteArray* rest = nullptr)
{
    const QByteArray tail = path.mid(prefix.size());
    const qsizetype slash = tail.indexOf('/');
    QByteArray device = tail;
    if (rest) {
        if (slash < 0)
            return {};
        device = tail.left(slash);
        *rest = tail.mid(slash + 1);
        if (rest->contains('/'))
            return {};
    } else if (slash >= 0) {
        return {};
    }
    return QUrl::fromPercentEncoding(device);
}

} // namespace

FakeMdmService::FakeMdmService(HttpsTestServer& server, DeviceCheck knowsDevice)
    : m_server(server)
    , m_knowsDevice(std::move(knowsDevice))
    , m_sharedSecret(randomSecret())
    , m_made(QDateTime::currentDateTimeUtc())
{
    const HttpsTestServer::Handler handler = [this](const RecordedRequest& request) { return answer(request); };
    m_server.route("GET", kDevicePrefix + '*', handler);
    m_server.route("GET", kLicenceReportPrefix + '*', handler);
    m_server.route("GET", kOrganizationPath, handler);
    m_server.route("GET", kPackageHashesPath, handler);
}

void FakeMdmService::publishPackageHashes(const QString& app, const QList<QByteArray>& packages)
{
    QJsonArray hashes;
    for (const QByteArray& package : packages)
        hashes.append(QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex()));
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_packageHashes.insert(app, hashes);
}

QJsonObject FakeMdmService::information() const
{
    return QJsonObject {
        { QStringLiteral("organization_name"), organizationName() },
        { QStringLiteral("organization_short_name"), organizationShortName() },
        { QStringLiteral("organization_address"), organizationAddress() },
        { QStringLiteral("organization_email"), organizationEmail() },
        { QStringLiteral("organization_phone"), organizationPhone() },
        { QStringLiteral("mdm_server_host"), QStringLiteral("127.0.0.1") },
        { QStringLiteral("last_verified"), m_made.toString(Qt::ISODate) },
    };
}

QJsonObject FakeMdmService::usersToInvite()
{
    return QJsonObject { { QStringLiteral("welcome_name"), QString() }, { QStringLiteral("users"), QJsonArray() } };
}

QJsonObject FakeMdmService::organizationInformation()
{
    return QJsonObject {
        { QStringLiteral("OrganizationLostModeMessage"),
          QStringLiteral("This computer belongs to ") + organizationName() + QStringLiteral(". Please return it.") },
        { QStringLiteral("OrganizationLostModeFootnote"), QStringLiteral("Call the IT desk and we will collect it.") },
        { QStringLiteral("OrganizationPhone"), organizationPhone() },
    };
}

ScriptedReply FakeMdmService::answer(const RecordedRequest& request) const
{
    if (request.header("Authorization") != m_sharedSecret.toBase64())
        return detail(403, QStringLiteral("Authentication credentials were not provided."));
    if (request.path == kOrganizationPath)
        return jsonReply(200, organizationInformation());
    if (request.path == kPackageHashesPath) {
        const QUrlQuery query(QString::fromUtf8(request.query));
        const std::lock_guard<std::mutex> lock(m_mutex);
        const QJsonArray hashes = query.queryItemValue(QStringLiteral("platform")) == QLatin1String("OSX")
            ? m_packageHashes.value(query.queryItemValue(QStringLiteral("app")))
            : QJsonArray();
        return jsonReply(200, QJsonObject { { QStringLiteral("hashes"), hashes } });
    }

    QString device;
    QByteArray what;
    if (request.path.startsWith(kDevicePrefix))
        device = deviceOf(request.path, kDevicePrefix, &what);
    else
        device = deviceOf(request.path, kLicenceReportPrefix);
    if (device.isEmpty() || !m_knowsDevice(device))
        return detail(404, QStringLiteral("No such device."));
    if (request.path.startsWith(kLicenceReportPrefix))
        return jsonReply(200, QJsonObject());
    if (what == "information")
        return jsonReply(200, information());
    if (what == "users-to-invite")
        return jsonReply(200, usersToInvite());
    return detail(404, QStringLiteral("Not found."));
}

} // namespace bvtest
