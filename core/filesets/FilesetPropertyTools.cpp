// Lenient value reading, the mechanical accessors, sub types, profiles, kiosk and platform.
// The executables are in FilesetExecutables.cpp.

#include "core/filesets/FilesetPropertyTools.h"

#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/KioskTools.h"
#include "core/foundation/MessageBytes.h"

#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"

namespace {

using Tools = FilesetPropertyTools;

constexpr double kRecommendedRating = 5.0;
const QString kStoreSettings = QStringLiteral("StoreSettings");

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Numbers and numeric texts; nothing else converts.
template <typename T, typename Convert>
T readNumber(const QVariantMap& map, const QString& key, T defaultValue, Convert convert)
{
    const QVariant value = map.value(key);
    if (!isNumber(value) && value.typeId() != QMetaType::QString)
        return defaultValue;
    bool ok = false;
    const T result = convert(value, &ok);
    return ok ? result : defaultValue;
}

bool hasSubType(const PListDocument& doc, std::initializer_list<BVObjectType> types)
{
    const unsigned int subType = Tools::filesetSubType(doc);
    for (const BVObjectType type : types) {
        if (subType == static_cast<unsigned int>(type))
            return true;
    }
    return false;
}

} // namespace

// ---- Lenient reading ---------------------------------------------------------------------

bool FilesetPropertyTools::readBool(const QVariantMap& map, const QString& key, bool defaultValue)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    bool ok = false;
    const double number = isNumber(value) || value.typeId() == QMetaType::QString ? value.toDouble(&ok) : 0.0;
    return ok ? number != 0.0 : defaultValue;
}

qint32 FilesetPropertyTools::readInt(const QVariantMap& map, const QString& key, qint32 defaultValue)
{
    return readNumber<qint32>(map, key, defaultValue, [](const QVariant& v, bool* ok) { return v.toInt(ok); });
}

quint32 FilesetPropertyTools::readUInt(const QVariantMap& map, const QString& key, quint32 defaultValue)
{
    return readNumber<quint32>(map, key, defaultValue, [](const QVariant& v, bool* ok) { return v.toUInt(ok); });
}

quint64 FilesetPropertyTools::readUInt64(const QVariantMap& map, const QString& key, quint64 defaultValue)
{
    return readNumber<quint64>(map, key, defaultValue,
                               [](const QVariant& v, bool* ok) { return v.toULongLong(ok); });
}

QString FilesetPropertyTools::readText(const QVariantMap& map, const QString& key, const QString& defaultValue)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QString || isNumber(value))
        return value.toString();
    return defaultValue;
}

QByteArray FilesetPropertyTools::readData(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QVariantList FilesetPropertyTools::readList(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return {};
}

bool FilesetPropertyTools::readMessage(const QVariantMap& map, const QString& key, google::protobuf::Message& message)
{
    return parseMessageBytes(message, readData(map, key));
}

// ---- Mechanical accessors ----------------------------------------------------------------

QString FilesetPropertyTools::getFilesetName(const PListDocument& doc)
{
    return readText(doc, filesetNameKey);
}

void FilesetPropertyTools::setFilesetName(PListDocument& doc, const QString& name)
{
    doc.insert(filesetNameKey, name);
}

bool FilesetPropertyTools::isCritical(const PListDocument& doc)
{
    return readBool(doc, isCriticalKey);
}

bool FilesetPropertyTools::requiresReboot(const PListDocument& doc)
{
    return readBool(doc, rebootKey);
}

RebootOption FilesetPropertyTools::rebootOption(const PListDocument& doc)
{
    return static_cast<RebootOption>(static_cast<quint8>(readInt(doc, rebootOptionKey)));
}

bool FilesetPropertyTools::getIsBVClientUpgradeKey(const PListDocument& doc)
{
    return readBool(doc, isBVClientUpgradeKey);
}

void FilesetPropertyTools::setIsBVClientUpgradeKey(PListDocument& doc, bool value)
{
    doc.insert(isBVClientUpgradeKey, value);
}

QString FilesetPropertyTools::getPatchInstallerName(const PListDocument& doc)
{
    return readText(doc, patchInstallerName);
}

void FilesetPropertyTools::setPatchInstallerName(PListDocument& doc, const QString& name)
{
    doc.insert(patchInstallerName, name);
}

#define BV_TEXT_PROPERTY(getter, setter, key)                                                       \
    QString FilesetPropertyTools::getter(const PListDocument& doc)                                 \
    {                                                                                              \
        return readText(doc, key);                                                                 \
    }                                                                                              \
    void FilesetPropertyTools::setter(PListDocument& doc, const QString& value)                    \
    {                                                                                              \
        doc.insert(key, value);                                                                    \
    }

#define BV_BOOL_PROPERTY(getter, setter, key)                                                       \
    bool FilesetPropertyTools::getter(const PListDocument& doc)                                    \
    {                                                                                              \
        return readBool(doc, key);                                                                 \
    }                                                                                              \
    void FilesetPropertyTools::setter(PListDocument& doc, bool value)                              \
    {                                                                                              \
        doc.insert(key, value);                                                                    \
    }

BV_TEXT_PROPERTY(getSoftwareUpdateID, setSoftwareUpdateID, softwareUpdateID)
BV_TEXT_PROPERTY(getSoftwareUpdateVersion, setSoftwareUpdateVersion, softwareUpdateVersion)
BV_TEXT_PROPERTY(getSoftwareUpdateDescription, setSoftwareUpdateDescription, softwareUpdateDescription)
BV_TEXT_PROPERTY(getSoftwareUpdateCategory, setSoftwareUpdateCategory, softwareUpdateCategory)
BV_TEXT_PROPERTY(getSoftwareUpdateKB, setSoftwareUpdateKB, softwareUpdateKB)
BV_TEXT_PROPERTY(getSoftwareUpdateSupportURL, setSoftwareUpdateSupportURL, softwareUpdateSupportURL)

quint64 FilesetPropertyTools::getSoftwareUpdateSize(const PListDocument& doc)
{
    return readUInt64(doc, softwareUpdateSize);
}

void FilesetPropertyTools::setSoftwareUpdateSize(PListDocument& doc, quint64 value)
{
    doc.insert(softwareUpdateSize, value);
}

BV_TEXT_PROPERTY(getWingetPackageName, setWingetPackageName, wingetPackageName)
BV_TEXT_PROPERTY(getWingetPackageIdentifier, setWingetPackageIdentifier, wingetPackageIdentifier)
BV_TEXT_PROPERTY(getWingetPublisher, setWingetPublisher, wingetPublisher)
BV_TEXT_PROPERTY(getWingetPackageUrl, setWingetPackageUrl, wingetPackageUrl)
BV_TEXT_PROPERTY(getWingetDescription, setWingetDescription, wingetDescription)
BV_BOOL_PROPERTY(isWingetUpgradeAutomatically, setWingetUpgradeAutomatically, wingetUpgradeAutomatically)
BV_BOOL_PROPERTY(isWingetUninstallWhenPassive, setWingetUninstallWhenPassive, wingetUninstallWhenPassive)

BV_TEXT_PROPERTY(getAutopkgPackageName, setAutopkgPackageName, autopkgPackageName)
BV_TEXT_PROPERTY(getAutopkgPackageVersion, setAutopkgPackageVersion, autopkgPackageVersion)
BV_TEXT_PROPERTY(getAutopkgPackageIdentifier, setAutopkgPackageIdentifier, autopkgPackageIdentifier)
BV_TEXT_PROPERTY(getAutopkgPublisher, setAutopkgPublisher, autopkgPublisher)
BV_TEXT_PROPERTY(getAutopkgPackageUrl, setAutopkgPackageUrl, autopkgPackageUrl)
BV_TEXT_PROPERTY(getAutopkgDescription, setAutopkgDescription, autopkgDescription)
BV_BOOL_PROPERTY(isAutopkgUninstallWhenPassive, setAutopkgUninstallWhenPassive, autopkgUninstallWhenPassive)

BV_BOOL_PROPERTY(isWin64BitReady, setIsWin64BitReady, isWin64BitReadyKey)
BV_BOOL_PROPERTY(isWinRedirectionDisabled, setDisableWinRedirection, disableWinRedirection)

#undef BV_TEXT_PROPERTY
#undef BV_BOOL_PROPERTY

quint32 FilesetPropertyTools::getIOSAppLinkId(const PListDocument& doc)
{
    return readUInt(doc, iosApplicationId);
}

qint32 FilesetPropertyTools::getIOSAppLinkType(const PListDocument& doc)
{
    return readInt(doc, iosApplicationType);
}

quint64 FilesetPropertyTools::getIOSAppLinkITunesId(const PListDocument& doc)
{
    return readUInt64(doc, iosApplicationITunesID);
}

bool FilesetPropertyTools::getIOSAppLinkInstallOnAppleSilicon(const PListDocument& doc)
{
    return readBool(doc, installOnAppleSiliconKey);
}

QString FilesetPropertyTools::getIOSAppLinkAutomaticAppUpdates(const PListDocument& doc)
{
    return readText(doc, automaticAppUpdatesKey, kStoreSettings);
}

QString FilesetPropertyTools::getIOSAppLinkAllowDownloadsOverCellular(const PListDocument& doc)
{
    return readText(doc, allowDownloadsOverCellularKey, kStoreSettings);
}

quint64 FilesetPropertyTools::getIOSAppLinkEVID(const PListDocument& doc)
{
    return readUInt64(doc, EVIDKey);
}

void FilesetPropertyTools::setIOSAppLinkInfo(PListDocument& doc, const bv_rest_server::IOSAppLink& link)
{
    doc.insert(iosApplicationId, static_cast<quint32>(link.pk()));
    doc.insert(iosApplicationType, static_cast<qint32>(link.type()));
    doc.insert(iosApplicationITunesID, static_cast<quint64>(link.itunes_id()));
}

// ---- Sub types ---------------------------------------------------------------------------

unsigned int FilesetPropertyTools::filesetSubType(const PListDocument& doc)
{
    return readUInt(doc, filesetSubTypeKey);
}

bool FilesetPropertyTools::filesetIsProfile(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::PROFILE_FILESET });
}

bool FilesetPropertyTools::filesetIsWindowsProfile(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::WINDOWS_PROFILE_FILESET });
}

bool FilesetPropertyTools::isImagingFileset(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::WIN_IMAGE_FILESET, BVObjectType::WIN_DRIVER_FILESET,
                             BVObjectType::WINDOWS_CLOUD_IMAGE_FILESET });
}

bool FilesetPropertyTools::isWindowsImageFileset(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::WIN_IMAGE_FILESET, BVObjectType::WINDOWS_CLOUD_IMAGE_FILESET });
}

bool FilesetPropertyTools::isWindowsDriverFileset(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::WIN_DRIVER_FILESET });
}

bool FilesetPropertyTools::isBrevanePolicy(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::BREVANE_POLICY_FILESET });
}

bool FilesetPropertyTools::isGooglePolicyFragment(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::EMM_POLICY_FRAGMENT_FILESET, BVObjectType::PLAY_STORE_FILESET });
}

bool FilesetPropertyTools::isDDMConfiguration(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::DDM_CONFIG_FILESET });
}

bool FilesetPropertyTools::isDDMAsset(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::DDM_ASSET_FILESET });
}

bool FilesetPropertyTools::isWingetFileset(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::WINGET_FILESET });
}

bool FilesetPropertyTools::isAutopkgFileset(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::AUTOPKG_FILESET });
}

bool FilesetPropertyTools::isWindowsSoftwareUpdateFileset(const PListDocument& doc)
{
    return hasSubType(doc, { BVObjectType::WIN_UPDATE_FILESET });
}

bool FilesetPropertyTools::isLegacySoftwareUpdate(const PListDocument& doc)
{
    return !isWindowsSoftwareUpdateFileset(doc) && !getSoftwareUpdateID(doc).isEmpty();
}

// ---- Object types ------------------------------------------------------------------------

bool FilesetPropertyTools::filesetTypeIsiOS(BVObjectType type)
{
    switch (type) {
    case BVObjectType::PROFILE_FILESET:
    case BVObjectType::iTUNES_FILESET:
    case BVObjectType::iOS_ENTERPRISE_FILESET:
    case BVObjectType::iOS_HOSTED_MEDIA_FILESET:
    case BVObjectType::iOS_UPDATE_FILESET:
    case BVObjectType::BREVANE_POLICY_FILESET:
    case BVObjectType::DDM_CONFIG_FILESET:
        return true;
    default:
        return false;
    }
}

bool FilesetPropertyTools::filesetTypeIsEMM(unsigned int type, bool excludePolicy)
{
    switch (static_cast<BVObjectType>(type)) {
    case BVObjectType::EMM_POLICY_FRAGMENT_FILESET:
    case BVObjectType::PLAY_STORE_FILESET:
        return true;
    case BVObjectType::BREVANE_POLICY_FILESET:
        return !excludePolicy;
    default:
        return false;
    }
}

bool FilesetPropertyTools::filesetTypeIsWindowsMDM(BVObjectType type)
{
    return type == BVObjectType::WINDOWS_PROFILE_FILESET;
}

// ---- Profiles, kiosk, platform -----------------------------------------------------------

bv_rest_server::ProfileAttributes FilesetPropertyTools::getProfileSettings(const PListDocument& doc)
{
    bv_rest_server::ProfileAttributes attributes;
    readMessage(doc, mobileconfigKey, attributes);
    return attributes;
}

void FilesetPropertyTools::setProfileSettings(const bv_rest_server::ProfileAttributes& attributes, PListDocument& doc)
{
    doc.insert(mobileconfigKey, messageBytes(attributes));
}

gpb_kiosk::KioskInfo FilesetPropertyTools::getKioskSettings(const PListDocument& doc)
{
    gpb_kiosk::KioskInfo info;
    if (doc.contains(kioskInfoKey)) {
        readMessage(doc, kioskInfoKey, info);
        return info;
    }
    info.set_title(readText(doc, kioskNameKey).toStdString());
    if (doc.contains(kioskCategoryIDKey))
        info.set_category_id(readUInt(doc, kioskCategoryIDKey));
    if (readBool(doc, kioskRecommendedKey))
        info.set_rating(kRecommendedRating);
    return info;
}

void FilesetPropertyTools::setKioskSettings(PListDocument& doc, const QString& title, const QString& description)
{
    gpb_kiosk::KioskInfo info;
    info.set_title(title.toStdString());
    info.set_description(description.toStdString());
    setKioskSettings(doc, info);
}

void FilesetPropertyTools::setKioskSettings(PListDocument& doc, const gpb_kiosk::KioskInfo& info)
{
    if (info.has_category_id()) {
        doc.insert(kioskCategoryIDKey, static_cast<quint32>(info.category_id()));
        doc.remove(kioskCategoryNameKey);
    } else {
        doc.remove(kioskCategoryIDKey);
    }
    const QString title = QString::fromStdString(info.title());
    doc.insert(kioskNameKey, title);
    doc.insert(kioskOverrideNameKey, !title.isEmpty());
    doc.insert(kioskRecommendedKey, info.has_rating());
    doc.insert(kioskInfoKey, messageBytes(info));
}

unsigned int FilesetPropertyTools::getKioskCategory(const PListDocument& doc,
                                                    const gpb_kiosk::KioskCategoryResponse& categories)
{
    const unsigned int id = getKioskSettings(doc).category_id();
    if (id != 0)
        return id;
    return KioskTools::findFirstCategoryWithName(readText(doc, kioskCategoryNameKey), categories);
}

void FilesetPropertyTools::setKioskCategoryName(PListDocument& doc, const QString& name)
{
    doc.insert(kioskCategoryNameKey, name);
}

std::optional<QString> FilesetPropertyTools::determineScriptPlatform(const PListDocument& doc)
{
    QStringList words;
    for (const QVariant& element : readList(doc, requirementsKey)) {
        if (element.typeId() == QMetaType::QString)
            words.append(element.toString());
    }
    if (!words.contains(platformKey))
        return std::nullopt;
    const bool mac = words.contains(osxKey);
    const bool windows = words.contains(windowsKey);
    if (mac == windows)
        return std::nullopt;
    return mac ? osxKey : windowsKey;
}
