#include "kiosk/information/InformationSections.h"

#include "kiosk/information/InformationTexts.h"

#include <QUrl>

namespace kiosk {

namespace {

qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

QList<InformationItem> _getDeviceSectionData(const DesktopInformationModel& model, const QObject* context)
{
    const InformationTexts texts = InformationTexts::of(context);
    QList<InformationItem> items;
    items.append(InformationItem { texts.name, model.clientName, std::nullopt, false });
    for (qsizetype index = 0; index < model.ipAddresses.size(); ++index) {
        const IpAddress& address = model.ipAddresses.at(index);
        items.append(InformationItem { index == 0 ? texts.address : QString(), address.address, address.interfaceName,
                                       index > 0 });
    }
    items.append(InformationItem { texts.clientVersion, model.version, std::nullopt, false });
    items.append(InformationItem { texts.platform, model.platform, std::nullopt, false });
    items.append(InformationItem { texts.modelVersion,
                                   model.isArchived ? texts.archived : QString::number(model.modelNumber),
                                   std::nullopt, false });
    items.append(InformationItem { texts.tickleInterval, QString::number(model.tickleInterval) + QStringLiteral(" s"),
                                   std::nullopt, false });
    items.append(InformationItem { texts.fileCheckInterval,
                                   QString::number(floorDivide(model.fileCheckInterval, 60)) + QStringLiteral(" min"),
                                   std::nullopt, false });
    return items;
}

QList<InformationItem> _getServerSectionData(const DesktopInformationModel& model, bool isConnected,
                                             const QObject* context)
{
    const InformationTexts texts = InformationTexts::of(context);
    QList<InformationItem> items;
    items.append(InformationItem { texts.server, model.server, std::nullopt, false });
    items.append(InformationItem { texts.encryption, texts.encryptionValue, std::nullopt, false });
    items.append(InformationItem { texts.status, isConnected ? model.currentStatus : texts.notConnected, std::nullopt,
                                   false });
    items.append(InformationItem { texts.serverConnection,
                                   isConnected ? _getServerConnection(model, context) : texts.notConnected,
                                   std::nullopt, false });
    items.append(InformationItem { texts.lastConnection,
                                   model.lastConnected ? formatConnectionTime(*model.lastConnected) : QString(),
                                   std::nullopt, false });
    return items;
}

QString _getServerConnection(const DesktopInformationModel& model, const QObject* context)
{
    const InformationTexts texts = InformationTexts::of(context);
    if (!model.connectedToServer)
        return texts.notConnected;
    return model.updatesFound ? texts.withUpdates : texts.withoutUpdates;
}

QString formatConnectionTime(const QDateTime& time, const QLocale& locale)
{
    QString datePattern;
    switch (locale.language()) {
    case QLocale::German:
        datePattern = QStringLiteral("d. MMM yyyy");
        break;
    case QLocale::French:
        datePattern = QStringLiteral("d MMM yyyy");
        break;
    default:
        datePattern = QStringLiteral("MMM d, yyyy");
        break;
    }
    const QDateTime local = time.toLocalTime();
    return locale.toString(local.date(), datePattern) + QLatin1Char(' ')
        + locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

QUrl contactAddress(const QString& scheme, const QString& text)
{
    QUrl url;
    url.setScheme(scheme);
    url.setPath(text, QUrl::DecodedMode);
    return url;
}

} // namespace kiosk
