#include "platform/NetworkState.h"

#include "platform/PlatformRoot.h"
#include "platform/SystemFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <atomic>
#include <limits>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV::Platform {

namespace {

std::atomic<const NetworkState*> g_testState { nullptr };

constexpr qint64 kMaxStateFileSize = 4096;

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !QFileInfo(path).isFile())
        return std::nullopt;
    return file.read(maxBytes);
}

} // namespace

NetworkState::~NetworkState() = default;

QString NetworkState::primaryInterface() const
{
    const std::optional<QByteArray> table = readSystemFile(QStringLiteral("/proc/net/route"), kMaxRouteTableSize);
    return table ? primaryInterfaceFromRouteTable(*table) : QString();
}

bool NetworkState::linkUp(const QString& interfaceName) const
{
    if (interfaceName.isEmpty() || interfaceName.contains(QLatin1Char('/')) || interfaceName.startsWith(QLatin1Char('.')))
        return false;
    const std::optional<QByteArray> state
        = readSystemFile(QStringLiteral("/sys/class/net/%1/operstate").arg(interfaceName), kMaxStateFileSize);
    return state && state->trimmed() == "up";
}

QString NetworkState::ssid(const QString& interfaceName) const
{
    if (interfaceName.isEmpty() || interfaceName.contains(QLatin1Char('/')) || interfaceName.startsWith(QLatin1Char('.')))
        return {};
    const std::optional<QByteArray> text
        = readSmallFile(path(QStringLiteral("/private/var/db/bvcld-wifi/") + interfaceName), kMaxStateFileSize);
    if (!text)
        return {};
    return QString::fromUtf8(text->split('\n').first()).trimmed();
}

const NetworkState& NetworkState::current()
{
    static const NetworkState system;
    const NetworkState* state = g_testState.load();
    return state ? *state : system;
}

void NetworkState::setForTests(const NetworkState* state)
{
    g_testState.store(state);
}

QString primaryInterfaceFromRouteTable(const QByteArray& table)
{
    // "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT", hexadecimal
    // destination; the header line does not parse.
    QString best;
    qulonglong bestMetric = std::numeric_limits<qulonglong>::max();
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool destinationOk = false;
        bool metricOk = false;
        bool maskOk = false;
        const qulonglong destination = fields[1].toULongLong(&destinationOk, 16);
        const qulonglong metric = fields[6].toULongLong(&metricOk, 10);
        const qulonglong mask = fields[7].toULongLong(&maskOk, 16);
        if (!destinationOk || !metricOk || !maskOk || destination != 0 || mask != 0 || fields[0].isEmpty())
            continue;
        if (best.isEmpty() || metric < bestMetric) {
            best = QString::fromLatin1(fields[0]);
            bestMetric = metric;
        }
    }
    return best;
}

NetworkChangeWatcher::NetworkChangeWatcher(QObject* parent)
    : QObject(parent)
    , m_resolverPath(path(QStringLiteral("/etc/resolv.conf")))
{
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_socket >= 0) {
        sockaddr_nl address {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    if (m_socket >= 0) {
        m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &NetworkChangeWatcher::readSocket);
    }

    m_resolverTimer.setSingleShot(true);
    m_resolverTimer.setInterval(100);
    connect(&m_resolverTimer, &QTimer::timeout, this, [this] {
        watchResolver();
        emit changed();
    });
    m_resolverWatcher = new QFileSystemWatcher(this);
    connect(m_resolverWatcher, &QFileSystemWatcher::fileChanged, this, &NetworkChangeWatcher::resolverChanged);
    connect(m_resolverWatcher, &QFileSystemWatcher::directoryChanged, this, &NetworkChangeWatcher::resolverChanged);
    watchResolver();
    m_resolverStamp = resolverStamp();
}

NetworkChangeWatcher::~NetworkChangeWatcher()
{
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

void NetworkChangeWatcher::watchResolver()
{
    // The folder too: a file replaced by a rename loses its watch.
    const QString folder = QFileInfo(m_resolverPath).absolutePath();
    if (!m_resolverWatcher->directories().contains(folder) && QFileInfo(folder).isDir())
        m_resolverWatcher->addPath(folder);
    if (!m_resolverWatcher->files().contains(m_resolverPath) && QFileInfo::exists(m_resolverPath))
        m_resolverWatcher->addPath(m_resolverPath);
}

QByteArray NetworkChangeWatcher::resolverStamp() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(m_resolverPath).constData(), &info) != 0)
        return {};
    return QByteArray::number(qulonglong(info.st_ino)) + ' ' + QByteArray::number(qlonglong(info.st_size)) + ' '
        + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
}

void NetworkChangeWatcher::resolverChanged()
{
    // The folder reports every file of it: only a changed resolver file counts.
    const QByteArray stamp = resolverStamp();
    if (stamp == m_resolverStamp)
        return;
    m_resolverStamp = stamp;
    m_resolverTimer.start();
}

void NetworkChangeWatcher::readSocket()
{
    // What the messages say does not matter, only that they came: drain them, then one change.
    char buffer[8192];
    bool read = false;
    while (::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
        read = true;
    if (read)
        emit changed();
}

} // namespace BV::Platform
