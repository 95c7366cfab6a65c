#include "core/smart_groups/ExpressionFields.h"

#include "core/foundation/PlatformTools.h"

#include <QCoreApplication>

namespace {

QStringList decimalTexts(const QList<quint8>& constants)
{
    QStringList texts;
    texts.reserve(constants.size());
    for (quint8 constant : constants)
        texts.append(QString::number(constant));
    return texts;
}

// The platforms a family choice stands for. Mac lists the PPC platforms, the Intel platforms,
// the Intel family and the Apple-silicon family, so that a Mac rule also finds Apple-silicon
// clients; the Apple-silicon choice stands for its family constant alone.
const QStringList& windowsPlatforms()
{
    static const QStringList texts = decimalTexts(PlatformTools::getWinPlatformConstants());
    return texts;
}

const QStringList& macPPCPlatforms()
{
    static const QStringList texts = decimalTexts(PlatformTools::getMacPPCPlatformConstants());
    return texts;
}

const QStringList& macIntelPlatforms()
{
    static const QStringList texts
        = decimalTexts(PlatformTools::getMacIntelPlatformConstants()) << QString::number(PlatformTools::macIntel());
    return texts;
}

const QStringList& macSiliconPlatforms()
{
    static const QStringList texts { QString::number(PlatformTools::macSilicon()) };
    return texts;
}

const QStringList& macPlatforms()
{
    static const QStringList texts = macPPCPlatforms() + macIntelPlatforms() + macSiliconPlatforms();
    return texts;
}

} // namespace

QVariant ClientNameField::userValue(const PerUserExpressionData& userData) const
{
    return userData.clientName;
}

QVariant ClientCommentField::userValue(const PerUserExpressionData& userData) const
{
    return userData.clientComment;
}

ClientOSPlatformField::ClientOSPlatformField() : OptionsField(ClientOSPlatform)
{
    for (const PlatformTools::SmartGroupPlatform& platform : PlatformTools::getSmartGroupDescriptionAndPlatformList()) {
        addOption(int(platform.constant), QString(QChar(platform.constant)), platform.description,
                  platform.obsolete ? Option::Hidden : Option::Shown);
    }
}

QVariant ClientOSPlatformField::transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData&,
                                                            const PerUserExpressionData&) const
{
    switch (value.toInt()) {
    case PlatformTools::windows():
        return windowsPlatforms();
    case PlatformTools::mac():
        return macPlatforms();
    case PlatformTools::macPPC():
        return macPPCPlatforms();
    case PlatformTools::macIntel():
        return macIntelPlatforms();
    case PlatformTools::macSilicon():
        return macSiliconPlatforms();
    default:
        return QStringList { value.toString() };
    }
}

QVariant ClientOSPlatformField::userValue(const PerUserExpressionData& userData) const
{
    if (!userData.hasPlatform)
        return false;
    return QString::number(userData.platform);
}

QList<ExpressionOperator::Type> ClientIPAddressField::allowedOperators() const
{
    return { ExpressionOperator::Equal, ExpressionOperator::Contains, ExpressionOperator::BeginsWith,
             ExpressionOperator::EndsWith };
}

ExpressionDataType ClientIPAddressField::dataType() const
{
    return ExpressionDataType::IPAddress;
}

QVariant ClientIPAddressField::userValue(const PerUserExpressionData& userData) const
{
    return userData.address.toString();
}

QList<ExpressionOperator::Type> ClientIPSubnetField::allowedOperators() const
{
    return { ExpressionOperator::Equal, ExpressionOperator::Contains, ExpressionOperator::BeginsWith,
             ExpressionOperator::EndsWith };
}

bool ClientIPSubnetField::isAllowedDataType(const ExpressionDataType& dataType) const
{
    return dataType == ExpressionDataType::String || dataType == ExpressionDataType::IPAddress;
}

QVariant ClientIPSubnetField::userValue(const PerUserExpressionData& userData) const
{
    bool isIPv4 = false;
    const quint32 ipv4 = userData.address.isNull() ? 0 : userData.address.toIPv4Address(&isIPv4);
    if (!isIPv4)
        return false;
    const QString dotted = QHostAddress(ipv4).toString();
    return dotted.left(dotted.lastIndexOf(QLatin1Char('.')));
}

QVariant ComputerFromUserField::userValue(const PerUserExpressionData& userData) const
{
    return userData.userDirectoryValues;
}

bool ComputerFromUserField::isUser() const
{
    return true;
}

QList<ExpressionOperator::Type> LegacyInventoryField::allowedOperators() const
{
    return { ExpressionOperator::In };
}

ExpressionDataType LegacyInventoryField::dataType() const
{
    return ExpressionDataType::String;
}

QVariant LegacyInventoryField::transformValueForEvaluation(const QVariant&, const ExpressionEvaluationData&,
                                                           const PerUserExpressionData&) const
{
    return false;
}

QVariant LegacyInventoryField::userValue(const PerUserExpressionData& userData) const
{
    return userData.clientName;
}

bool LegacyInventoryField::shouldClearOnChange() const
{
    return true;
}

QVariant LDComputerField::userValue(const PerUserExpressionData& userData) const
{
    return userData.computerDirectoryValues;
}

bool LDComputerField::isUser() const
{
    return false;
}

IOSDeviceTypeField::IOSDeviceTypeField() : OptionsField(IOSDeviceType)
{
    addOption(1, QStringLiteral("ipad"), QCoreApplication::translate("QObject", "iPad", "IOSDeviceTypeField"),
              Option::Shown);
    addOption(2, QStringLiteral("ipod"), QCoreApplication::translate("QObject", "iPod", "IOSDeviceTypeField"),
              Option::Shown);
    addOption(3, QStringLiteral("iphone"), QCoreApplication::translate("QObject", "iPhone", "IOSDeviceTypeField"),
              Option::Shown);
    addOption(4, QStringLiteral("any_ios"),
              QCoreApplication::translate("QObject", "Any iOS Device", "IOSDeviceTypeField"), Option::Shown);
}

QVariant IOSDeviceTypeField::transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData&,
                                                         const PerUserExpressionData&) const
{
    switch (value.toInt()) {
    case 1:
        return QStringList { QStringLiteral("1") };
    case 2:
        return QStringList { QStringLiteral("2") };
    case 3:
        return QStringList { QStringLiteral("3") };
    case 4:
        return QStringList { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") };
    default:
        return QStringList();
    }
}

QVariant IOSDeviceTypeField::userValue(const PerUserExpressionData& userData) const
{
    if (!userData.hasDeviceType)
        return false;
    return QString::number(userData.deviceType);
}

QList<ExpressionOperator::Type> IntegratedInventoryField::allowedOperators() const
{
    return { ExpressionOperator::In };
}

ExpressionDataType IntegratedInventoryField::dataType() const
{
    return ExpressionDataType::Query;
}

QVariant IntegratedInventoryField::transformValueForEvaluation(const QVariant& value,
                                                               const ExpressionEvaluationData& evaluationData,
                                                               const PerUserExpressionData&) const
{
    const auto it = evaluationData.queryResults.find(HashTaggedJsonQuery(value.toMap()));
    if (it == evaluationData.queryResults.end())
        return QVariant();
    return QVariant::fromValue(it->second);
}

QVariant IntegratedInventoryField::userValue(const PerUserExpressionData& userData) const
{
    return userData.clientId.toVariant();
}
