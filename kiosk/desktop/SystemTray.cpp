#include "kiosk/desktop/SystemTray.h"

#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"
#include "kiosk/widgets/Assets.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

namespace kiosk {

QString timeBasedUuid()
{
    // 100-nanosecond steps since 15 October 1582, a random clock sequence and a random node with
    // the multicast bit set, as a version 1 UUID.
    constexpr quint64 kGregorianOffset = 0x01B21DD213814000ULL;
    const quint64 time = quint64(QDateTime::currentMSecsSinceEpoch()) * 10000ULL + kGregorianOffset
        + QRandomGenerator::global()->bounded(10000U);
    const quint32 timeLow = quint32(time & 0xFFFFFFFFULL);
    const quint16 timeMid = quint16((time >> 32) & 0xFFFF);
    const quint16 timeHigh = quint16(((time >> 48) & 0x0FFF) | 0x1000);
    const quint16 clockSequence = quint16((QRandomGenerator::global()->generate() & 0x3FFF) | 0x8000);
    uchar node[6];
    for (uchar& byte : node)
        byte = uchar(QRandomGenerator::global()->bounded(256));
    node[0] |= 0x01;
    return QUuid(timeLow, timeMid, timeHigh, uchar(clockSequence >> 8), uchar(clockSequence & 0xFF), node[0], node[1],
                 node[2], node[3], node[4], node[5])
        .toString(QUuid::WithoutBraces);
}

QtTrayIconBackend::QtTrayIconBackend() = default;
QtTrayIconBackend::~QtTrayIconBackend() = default;

void QtTrayIconBackend::setEventHandler(std::function<void(const QString&)> handler)
{
    m_handler = std::move(handler);
}

void QtTrayIconBackend::create(const QString& id, const QString& tooltip, const QByteArray& base64Icon, bool isTemplate)
{
    m_iconId = id;
    QImage image = QImage::fromData(QByteArray::fromBase64(base64Icon));
    if (isTemplate && !image.isNull()) {
        // A template picture: its shape in the text colour.
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), Qt::black);
    }
    m_icon = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image)));
    m_icon->setToolTip(tooltip);
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (m_handler)
                             m_handler(reason == QSystemTrayIcon::Trigger ? QStringLiteral("click")
                                                                          : QStringLiteral("other"));
                     });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon->show();
}

void QtTrayIconBackend::setTooltip(const QString&, const QString& tooltip)
{
    if (m_icon)
        m_icon->setToolTip(tooltip);
}

void QtTrayIconBackend::destroy(const QString& id)
{
    if (id != m_iconId)
        return;
    m_icon.reset();
    m_iconId.clear();
}

DesktopSystemTray::DesktopSystemTray(std::shared_ptr<TrayIconBackend> backend, std::function<void()> onClick)
    : m_backend(std::move(backend))
{
    m_backend->setEventHandler([onClick = std::move(onClick)](const QString& event) {
        if (event == QLatin1String("click") && onClick)
            onClick();
    });
}

QByteArray DesktopSystemTray::iconData()
{
    QFile file(assetResourcePath(defaultUiSettingsData().trayIconMacos));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll().toBase64();
}

void DesktopSystemTray::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    _updateTrayIcon();
}

void DesktopSystemTray::setUiSettings(const UiSettingsModel& settings)
{
    if (m_uiSettings && *m_uiSettings == settings)
        return;
    m_uiSettings = settings;
    _updateTrayIcon();
}

void DesktopSystemTray::_updateTrayIcon()
{
    if (!m_uiSettings)
        return;
    if (!m_created && m_visible) {
        m_created = true;
        m_id = timeBasedUuid();
        m_backend->create(m_id, m_uiSettings->kioskAppName, iconData(), !m_uiSettings->useColorTrayIcon);
    } else if (m_created && !m_visible) {
        m_created = false;
        // Pending work runs first.
        const std::weak_ptr<bool> alive = m_alive;
        const std::shared_ptr<TrayIconBackend> backend = m_backend;
        const QString id = m_id;
        whenFinished(delay(std::chrono::milliseconds(0)), [alive, backend, id](QFuture<void>) {
            if (alive.lock())
                backend->destroy(id);
        });
    } else if (m_created && m_visible) {
        m_backend->setTooltip(m_id, m_uiSettings->kioskAppName);
    }
}

} // namespace kiosk
