#pragma once

// Small builders for catalog tests: containers, worklist entries, and catalog-file bytes
// written by hand in either byte order.

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogRecords.h"
#include "QtClient/filesets/PathTool.h"
#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bvtest {

inline QSharedPointer<BV::FilesetContainer> makeContainer(BV::Catalog& catalog, quint32 revision, quint32 version,
                                                          quint32 filesetId, FilesetStatusValue status,
                                                          long statusTime = 1'700'000'000)
{
    return QSharedPointer<BV::FilesetContainer>::create(&catalog, revision, version, filesetId, QString(), QString(),
                                                        status, statusTime);
}

// What the catalog file keeps of an inventory entry.
struct StoredEntry {
    quint32 revision, version, filesetId;
    FilesetStatusValue status;
    long statusTime;
    quint32 rebootDeadline;
    bool active;
    bool operator==(const StoredEntry&) const = default;
};

inline StoredEntry stored(const BV::FilesetContainer& c)
{
    return { c.catalogKey(), c.version(), c.filesetId(), c.status(), c.statusTime(), c.rebootDeadline(), c.isActive() };
}

// The entries in key order; each key must be its container's revision id.
inline QList<StoredEntry> stored(const BV::Catalog::Inventory& inventory)
{
    QList<StoredEntry> entries;
    for (auto it = inventory.cbegin(); it != inventory.cend(); ++it) {
        EXPECT_EQ(it.key(), it.value()->catalogKey());
        entries.append(stored(*it.value()));
    }
    return entries;
}

inline BV::ActionPointer makeAction(quint32 time, BV::ActionType type, quint32 revision, quint32 version,
                                    quint32 filesetId, QList<BV::ActionDependency> dependencies = {},
                                    std::string timeslots = {}, quint32 associationId = 0)
{
    return std::make_shared<BV::ActionContainer>(time, type, revision, version, filesetId, QString(), QString(),
                                                 std::move(dependencies), true, 0, associationId, 0,
                                                 std::move(timeslots));
}

// The profiles stand-in lists one computer-level profile with the MDM enrolment identifier and
// that profile type ("Configuration" makes the machine enrolled), or none for an empty type.
inline bool installEnrolmentProfile(const QString& type)
{
    if (!installStandIn(QStringLiteral("profiles")))
        return false;
    QDir().mkpath(BV::Platform::path(QStringLiteral("/private/var/db")));
    QVariantList computer;
    if (!type.isEmpty())
        computer.append(QVariantMap { { QStringLiteral("ProfileIdentifier"), kMdmEnrolmentProfilePrefix + QStringLiteral(".enrolment") },
                                      { QStringLiteral("ProfileType"), type } });
    PListDocument profiles;
    profiles.insert(QStringLiteral("_computerlevel"), computer);
    const bool saved = profiles.save(BV::Platform::path(QStringLiteral("/private/var/db/bvcld-profiles.plist")), true);
    ProfileHelper::clearCache();
    return saved;
}

inline QByteArray savedCatalogBytes()
{
    return readFile(BV::PathTool::catalogFilePath());
}

inline bool writeCatalogBytes(const QByteArray& bytes)
{
    BV::PathTool::getBasePath();  // makes the data folder
    return writeFile(BV::PathTool::catalogFilePath(), bytes);
}

// Catalog-file bytes in big- or little-endian order.
class CatalogBytes {
public:
    explicit CatalogBytes(bool littleEndian = false)
        : m_little(littleEndian)
    {
    }

    CatalogBytes& word(quint32 value)
    {
        char bytes[4];
        if (m_little)
            qToLittleEndian(value, bytes);
        else
            qToBigEndian(value, bytes);
        m_bytes.append(bytes, 4);
        return *this;
    }
    CatalogBytes& half(quint16 value)
    {
        char bytes[2];
        if (m_little)
            qToLittleEndian(value, bytes);
        else
            qToBigEndian(value, bytes);
        m_bytes.append(bytes, 2);
        return *this;
    }
    CatalogBytes& bigEndianWord(quint32 value)
    {
        char bytes[4];
        qToBigEndian(value, bytes);
        m_bytes.append(bytes, 4);
        return *this;
    }
    CatalogBytes& text(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }

    CatalogBytes& header(quint32 modelNumber, quint32 inventory, quint32 worklist, quint32 deferred = 0,
                         quint32 failed = 0)
    {
        word(BV::kCatalogHeaderMagic).word(80).word(modelNumber).word(7).word(0).word(0).word(inventory).word(52);
        word(worklist).word(56).word(deferred).word(failed).word(0);
        for (int index = 13; index < 19; ++index)
            word(0);
        return word(BV::kCatalogHeaderMagic);
    }
    // The active flag is in host order in every file.
    CatalogBytes& inventory(quint32 revision, quint32 version, bool active, qint32 status, quint32 filesetId)
    {
        word(BV::kInventoryRecordMagic).word(52).word(revision).word(version);
        const quint32 flag = active ? 1 : 0;
        m_bytes.append(reinterpret_cast<const char*>(&flag), 4);
        word(quint32(status)).word(1'700'000'000).word(0).word(filesetId).word(0).word(0).word(0);
        return word(BV::kInventoryRecordMagic);
    }
    CatalogBytes& worklist(quint32 time, quint16 type, quint32 revision, quint32 version, quint32 dependencies,
                           quint32 filesetId, quint32 timeslotsLength = 0)
    {
        word(BV::kWorklistRecordMagic).word(56).word(time).word(revision).word(version).half(type);
        m_bytes.append(2, '\0');
        word(0).word(dependencies).word(filesetId).word(timeslotsLength).word(0).word(0).word(0);
        return word(BV::kWorklistRecordMagic);
    }
    // An empty map of imaging folders and an empty set, always big-endian.
    CatalogBytes& emptyTail() { return bigEndianWord(0).bigEndianWord(0); }

    const QByteArray& bytes() const { return m_bytes; }

private:
    bool m_little;
    QByteArray m_bytes;
};

} // namespace bvtest
