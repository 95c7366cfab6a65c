#include "kiosk/models/FilesetModels.h"

#include <QRegularExpression>

namespace kiosk {

using protocol::KioskFilesetInstallability;
using protocol::KioskFilesetRebootMode;
using protocol::KioskInfoFilesetType;

std::optional<FilesetType> filesetTypeMap(KioskInfoFilesetType kind)
{
    switch (kind) {
    case KioskInfoFilesetType::appStoreMacApp:
    case KioskInfoFilesetType::appStoreiOSApp:
    case KioskInfoFilesetType::appStoreUniversalApp:
    case KioskInfoFilesetType::autoPkg:
    case KioskInfoFilesetType::winget:
        return FilesetType::app;
    case KioskInfoFilesetType::appStoreBook:
        return FilesetType::book;
    case KioskInfoFilesetType::profile:
        return FilesetType::profile;
    case KioskInfoFilesetType::osUpdate:
        return FilesetType::update;
    case KioskInfoFilesetType::normalFileset:
        break;
    }
    return std::nullopt;
}

FilesetInstallability filesetInstallabilityMap(KioskFilesetInstallability installability)
{
    switch (installability) {
    case KioskFilesetInstallability::installable:
        return FilesetInstallability::installable;
    case KioskFilesetInstallability::uninstallable:
        return FilesetInstallability::uninstallable;
    case KioskFilesetInstallability::deviceRequiresMDMEnrolment:
        return FilesetInstallability::deviceRequiresMDMEnrolment;
    case KioskFilesetInstallability::dependencyIsNotInstallable:
        return FilesetInstallability::dependencyIsNotInstallable;
    case KioskFilesetInstallability::dependentIsInstalled:
        return FilesetInstallability::dependentIsInstalled;
    case KioskFilesetInstallability::installed:
        return FilesetInstallability::installed;
    case KioskFilesetInstallability::notInstalled:
        return FilesetInstallability::notInstalled;
    case KioskFilesetInstallability::notUninstallable:
        return FilesetInstallability::notUninstallable;
    case KioskFilesetInstallability::reinstallable:
        return FilesetInstallability::reinstallable;
    case KioskFilesetInstallability::vppIsNotReinstallable:
        return FilesetInstallability::vppIsNotReinstallable;
    }
    return FilesetInstallability::installable;
}

FilesetRebootMode filesetRebootModeMap(KioskFilesetRebootMode rebootMode)
{
    switch (rebootMode) {
    case KioskFilesetRebootMode::none:
        return FilesetRebootMode::none;
    case KioskFilesetRebootMode::soft:
        return FilesetRebootMode::soft;
    case KioskFilesetRebootMode::hard:
        return FilesetRebootMode::hard;
    }
    return FilesetRebootMode::none;
}

FilesetType getFilesetType(const protocol::KioskFileset& fileset, const QSet<qint64>& profileRevisionIds)
{
    if (fileset.kioskInfo.filesetType) {
        if (const std::optional<FilesetType> type = filesetTypeMap(*fileset.kioskInfo.filesetType))
            return *type;
    }
    if (fileset.update == true)
        return FilesetType::update;
    return profileRevisionIds.contains(fileset.filesetRevisionId) ? FilesetType::profile : FilesetType::app;
}

std::optional<QByteArray> decodeIconData(const std::optional<QString>& icon)
{
    static const QRegularExpression webAddress(QStringLiteral("^https?://"));
    if (!icon || webAddress.match(*icon).hasMatch())
        return std::nullopt;
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(icon->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

FilesetStatus FilesetModelBase::status() const
{
    return statusModel ? statusModel->status() : FilesetStatus::uninitialized;
}

void FilesetModelBase::setIcon(const std::optional<QString>& iconText)
{
    icon = iconText;
    iconData = decodeIconData(iconText);
}

bool FilesetModel::matchesSearch(const std::optional<QString>& search) const
{
    if (!search || search->isEmpty())
        return true;
    return title.contains(*search, Qt::CaseInsensitive);
}

bool FilesetModel::matchesStatus(std::optional<FilterStatus> filterStatus) const
{
    const FilesetStatus current = status();
    if (current == FilesetStatus::uninitialized)
        return false;
    if (!filterStatus)
        return true;
    return (current == FilesetStatus::installed) == (*filterStatus == FilterStatus::installed);
}

namespace {

bool liesIn(const std::optional<qint64>& categoryId, const FilesetCategoryModel& category)
{
    if (categoryId == category.id)
        return true;
    for (const auto& child : category.children.values()) {
        if (liesIn(categoryId, *child))
            return true;
    }
    return false;
}

} // namespace

bool FilesetModel::matchesCategory(const FilesetCategoryModel* category, const FilesetCategories* categories) const
{
    if (!category || !categories)
        return true;
    return liesIn(categoryId, *category);
}

bool FilesetModel::operator==(const FilesetModel& other) const
{
    return filesetRevisionId == other.filesetRevisionId && title == other.title && status() == other.status()
        && type == other.type && icon == other.icon && categoryName == other.categoryName;
}

bool FilesetDetailsModel::operator==(const FilesetDetailsModel& other) const
{
    return filesetRevisionId == other.filesetRevisionId && title == other.title && status() == other.status()
        && description == other.description && icon == other.icon;
}

namespace {

void fillBase(FilesetModelBase& model, const protocol::KioskFileset& fileset,
              std::shared_ptr<FilesetInstallationStatusModel> statusModel, const QSet<qint64>& profileRevisionIds)
{
    const protocol::KioskInfo& info = fileset.kioskInfo;
    model.filesetRevisionId = fileset.filesetRevisionId;
    model.title = info.title.value_or(QString());
    model.statusModel = std::move(statusModel);
    model.type = getFilesetType(fileset, profileRevisionIds);
    model.setIcon(info.iconData);
    model.publisher = info.publisher;
    model.itunesStoreUrl = info.itunesStoreUrl;
    if (fileset.installability)
        model.installability = filesetInstallabilityMap(*fileset.installability);
    if (fileset.uninstallability)
        model.uninstallability = filesetInstallabilityMap(*fileset.uninstallability);
    if (fileset.rebootMode)
        model.rebootMode = filesetRebootModeMap(*fileset.rebootMode);
    model.description = info.description.value_or(QString());
    model.isVpp = fileset.isVpp.value_or(model.type == FilesetType::app || model.type == FilesetType::book);
}

} // namespace

FilesetModel kioskFilesetAndStatusToFilesetModel(const protocol::KioskFileset& fileset,
                                                 std::shared_ptr<FilesetInstallationStatusModel> statusModel,
                                                 const QSet<qint64>& profileRevisionIds,
                                                 const QHash<qint64, QString>& categoryNames)
{
    FilesetModel model;
    fillBase(model, fileset, std::move(statusModel), profileRevisionIds);
    model.updateAvailable = fileset.updateAvailable.value_or(false);
    model.categoryId = fileset.kioskInfo.categoryId;
    if (model.categoryId) {
        const auto name = categoryNames.constFind(*model.categoryId);
        if (name != categoryNames.cend())
            model.categoryName = *name;
    }
    return model;
}

FilesetDetailsModel kioskFilesetAndStatusToDetailsModel(const protocol::KioskFileset& fileset,
                                                        std::shared_ptr<FilesetInstallationStatusModel> statusModel)
{
    FilesetDetailsModel model;
    fillBase(model, fileset, std::move(statusModel), {});
    model.updateAvailable = false;
    model.version = fileset.kioskInfo.version;
    if (fileset.kioskInfo.size)
        model.size = fileset.kioskInfo.size->displayValue;
    model.releaseDate = parseIsoDateTime(fileset.kioskInfo.releaseDate);
    return model;
}

std::optional<QDateTime> parseIsoDateTime(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QDateTime time = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toLocalTime();
}

} // namespace kiosk
