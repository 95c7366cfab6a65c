#pragma once

// What the screens see of an offered item: the catalogue card (FilesetModel) and the details
// page (FilesetDetailsModel), made from the daemon's item and its shared status model, with the
// item's kind, installability and reboot mode in the kiosk's own terms; and the catalogue's
// search, status and category filters.

#include "kiosk/models/FilesetCategories.h"
#include "kiosk/protocol/BvcldProtocolTypes.h"
#include "kiosk/status/FilesetInstallability.h"
#include "kiosk/status/FilesetInstallationStatusModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace kiosk {

// all: the type filter's choice of every type.
enum class FilesetType { app, book, profile, update, all };
enum class FilesetRebootMode { none, soft, hard };
// The screens' status filter.
enum class FilterStatus { installed, notInstalled };

// The type of an item kind; none for normalFileset.
std::optional<FilesetType> filesetTypeMap(protocol::KioskInfoFilesetType kind);
FilesetInstallability filesetInstallabilityMap(protocol::KioskFilesetInstallability installability);
FilesetRebootMode filesetRebootModeMap(protocol::KioskFilesetRebootMode rebootMode);

// By the item's kind; else update when its update flag is set; else profile when its revision
// id is among the profiles', otherwise app.
FilesetType getFilesetType(const protocol::KioskFileset& fileset, const QSet<qint64>& profileRevisionIds);

struct FilesetModelBase {
    qint64 filesetRevisionId = 0;
    QString title;
    std::shared_ptr<FilesetInstallationStatusModel> statusModel;
    FilesetType type = FilesetType::app;
    // Base64 image data or a web address.
    std::optional<QString> icon;
    // The decoded icon: none for a web address, for none, or for text that is no Base64.
    std::optional<QByteArray> iconData;
    std::optional<QString> publisher;
    std::optional<QString> itunesStoreUrl;
    std::optional<FilesetInstallability> installability;
    std::optional<FilesetInstallability> uninstallability;
    std::optional<FilesetRebootMode> rebootMode;
    QString description;
    bool isVpp = false;
    bool updateAvailable = false;

    // The current status of the shared model (uninitialized without one).
    FilesetStatus status() const;
    // Sets icon and the iconData decoded from it.
    void setIcon(const std::optional<QString>& iconText);
};

// Decoded Base64 image data; none for none, for a text beginning with "http://" or
// "https://", or for text that is no Base64.
std::optional<QByteArray> decodeIconData(const std::optional<QString>& icon);

struct FilesetModel : FilesetModelBase {
    std::optional<qint64> categoryId;
    std::optional<QString> categoryName;

    // Everything for an empty search; else the title holds the text, case ignored, every
    // character taken literally.
    bool matchesSearch(const std::optional<QString>& search) const;
    // Never an uninitialized item; without a filter every other item; else whether the item is
    // installed as the filter says (every other status counts as not installed).
    bool matchesStatus(std::optional<FilterStatus> filterStatus) const;
    // The item lies in the category or a category below it; true when no category or no tree
    // is given.
    bool matchesCategory(const FilesetCategoryModel* category, const FilesetCategories* categories) const;

    // Revision id, title, current status, type, icon and category name.
    bool operator==(const FilesetModel& other) const;
};

struct FilesetDetailsModel : FilesetModelBase {
    std::optional<QString> version;
    // The display text of the item's size.
    std::optional<QString> size;
    // In local time; none when absent or no ISO 8601 date.
    std::optional<QDateTime> releaseDate;

    // Revision id, title, current status, description and icon.
    bool operator==(const FilesetDetailsModel& other) const;
};

FilesetModel kioskFilesetAndStatusToFilesetModel(const protocol::KioskFileset& fileset,
                                                 std::shared_ptr<FilesetInstallationStatusModel> statusModel,
                                                 const QSet<qint64>& profileRevisionIds,
                                                 const QHash<qint64, QString>& categoryNames);
FilesetDetailsModel kioskFilesetAndStatusToDetailsModel(const protocol::KioskFileset& fileset,
                                                        std::shared_ptr<FilesetInstallationStatusModel> statusModel);

// An ISO 8601 date or date-time in local time; none when the text is none or no such date.
std::optional<QDateTime> parseIsoDateTime(const std::optional<QString>& text);

} // namespace kiosk
