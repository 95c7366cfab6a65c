#pragma once

// One fileset revision known to the daemon: its identity, status and properties. The catalog
// owns one per revision, keyed by its catalog key (the revision id).

#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/StatusTexts.h"
#include "core/plist/PListDocument.h"

#include <QObject>
#include <QString>

class QFile;

namespace BV {

class Catalog;

class FilesetContainer : public QObject {
    Q_OBJECT

public:
    // Its status signals reach the catalog's filesetStatusChanged and rebootMessageChanged.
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

    // Stores the status, stamps its time and signals it; the same status with progress 0
    // changes nothing.
    void setStatus(FilesetStatusValue status, float progress = 0);

    // From the manifest entry: the reboot deadline (seconds since 1970, 0 = none), the
    // association that assigned the revision and the distance to target.
    quint32 rebootDeadline() const { return m_rebootDeadline; }
    void setRebootDeadline(quint32 deadline) { m_rebootDeadline = deadline; }
    quint32 associationId() const { return m_associationId; }
    void setAssociationId(quint32 id) { m_associationId = id; }
    quint32 distanceToTarget() const { return m_distanceToTarget; }
    void setDistanceToTarget(quint32 distance) { m_distanceToTarget = distance; }

    // The fileset properties held in memory.
    PListDocument& properties() { return m_properties; }
    // Property "rebootOption" (a value of another type is converted), SoftReboot when absent.
    RebootOption rebootOption() { return FilesetPropertyTools::rebootOption(properties()); }

    // Reads exactly length bytes at the file's position as the properties and takes the
    // patch-installer flag from them; a short read keeps the earlier properties. Returns
    // whether all bytes arrived.
    bool processFilesetProperties(QFile& file, qint64 length);
    bool isPatchInstallerFlagSet() const { return m_patchInstaller; }

    // The volume root of every path on the target volume: the QA root when one is set, else
    // the platform root ("/" on a Mac).
    static QString getRootPath();
    static void setQAGlobalRootPath(const QString& path);

    // "Fileset <name>, ID <id>, revision <name>, ID <id>": an id only where its name is empty,
    // unless both.
    static QString getLogDescription(const QString& name, uint filesetId, const QString& revisionName,
                                     uint revisionId, bool both);
    QString getNameOrIdOrBoth(bool both) const;

signals:
    void statusUpdated(uint fsid, FilesetStatusValue status, uint time, float progress = 0);
    void rebootMessageChanged(QString message, QString detail);

private:
    Catalog* m_catalog;
    uint m_catalogKey;
    uint m_version;
    QString m_name;
    QString m_revisionName;
    FilesetStatusValue m_status;
    long m_statusTime;
    bool m_patchInstaller = false;
    quint32 m_rebootDeadline = 0;
    PListDocument m_properties;
    uint m_filesetId;
    quint32 m_associationId = 0;
    quint32 m_distanceToTarget = 0;
};

} // namespace BV
