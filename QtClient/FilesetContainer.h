#pragma once

// One fileset revision known to the daemon: its identity and status. The catalog owns one per
// revision, keyed by its catalog key (the revision id).

#include "core/foundation/StatusTexts.h"

#include <QObject>
#include <QString>

namespace BV {

class Catalog;

class FilesetContainer : public QObject {
    Q_OBJECT

public:
    FilesetContainer(Catalog* catalog, uint catalogKey, uint version, uint filesetId, QString name,
                     QString revisionName, FilesetStatusValue status, long statusTime);
    ~FilesetContainer() override;

    Catalog* catalog() const { return m_catalog; }
    // The revision id: the key of the catalog's maps and the container file's first number.
    uint catalogKey() const { return m_catalogKey; }
    uint version() const { return m_version; }
    // The fileset's own id, the one user-facing texts show.
    uint filesetId() const { return m_filesetId; }
    const QString& name() const { return m_name; }
    const QString& revisionName() const { return m_revisionName; }
    FilesetStatusValue status() const { return m_status; }
    // When the status was last set, seconds since 1970.
    long statusTime() const { return m_statusTime; }

private:
    Catalog* m_catalog;
    uint m_catalogKey;
    uint m_version;
    QString m_name;
    QString m_revisionName;
    FilesetStatusValue m_status;
    long m_statusTime;
    uint m_filesetId;
};

} // namespace BV
