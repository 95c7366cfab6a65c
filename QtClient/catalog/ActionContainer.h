#pragma once

// The worklist's entries: what is still to do for a fileset revision, and when.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <string>

namespace BV {

// Stored as 32 bits in memory (16 in the catalog file).
enum ActionType : quint32 {
    checkRequirements = 0,
    downloadFiles = 1,
    activateFiles = 2,
    makeFilesPassive = 3,
    deleteFiles = 4,
    updateFileset = 5,
    updateFilesetDependencies = 6,
};

struct ActionRecord {
    ActionRecord() = default;
    ActionRecord(quint32 time, ActionType type, quint32 revisionId, quint32 version, quint32 filesetId)
        : time(time)
        , type(type)
        , revisionId(revisionId)
        , version(version)
        , filesetId(filesetId)
    {
    }

    // Not before this time, seconds since 1970 (UTC); 0 means at once.
    quint32 time = 0;
    ActionType type = checkRequirements;
    // The key of the catalog's inventory and of every per-revision look-up.
    quint32 revisionId = 0;
    quint32 version = 0;
    // Shared by all revisions of one fileset.
    quint32 filesetId = 0;
};

// A fileset revision an action depends on, as the manifest lists it.
struct ActionDependency {
    quint32 revisionId = 0;
    quint32 version = 0;
    quint32 filesetId = 0;
};
static_assert(sizeof(ActionDependency) == 12);

// Byte-swap the three values in place between host and big-endian order.
void hton_BVActionDependency(ActionDependency& dependency);
void ntoh_BVActionDependency(ActionDependency& dependency);

// "{filesetRevisionID=<revision>, version=<version>}".
QString toArg(const ActionDependency& dependency);

// One worklist entry, always on the heap and shared; its identity is the pointer.
class ActionContainer : public ActionRecord {
public:
    ActionContainer(quint32 time, ActionType type, quint32 revisionId, quint32 version, quint32 filesetId,
                    QString name, QString revisionName, QList<ActionDependency> dependencies, bool updateFiles,
                    quint32 rebootDeadline, quint32 associationId, quint32 distanceToTarget,
                    std::string allowedTimeslots);
    explicit ActionContainer(const ActionRecord& record);
    virtual ~ActionContainer();

    // The type's text ("checkRequirements", ...); empty for a value outside the table.
    static QString actionString(ActionType type);

    // The entry for log lines.
    QString description() const;
    // The entry for users: "Fileset <name>, ID <id>, revision <name>, ID <id>".
    QString filesetDescription() const;

    // Whether now (local time) lies in one of the allowed time windows.
    bool isAllowedBySchedule() const;

    // Same time, type, revision and time-slot text.
    bool operator==(const ActionContainer& other) const;
    // The worklist order: by time, then by type rank, then by revision. A type outside the table
    // sorts after every valid one, by its value.
    bool operator<(const ActionContainer& other) const;

    QString name;
    QString revisionName;
    // The time given at construction; postponing never changes it.
    quint32 originalTime = 0;
    // Had to wait for a booster.
    bool delayed = false;
    QList<ActionDependency> dependencies;
    // updateFileset: merge the files too, not only the dependencies.
    bool updateFiles = false;
    quint32 rebootDeadline = 0;
    quint32 associationId = 0;
    quint32 distanceToTarget = 0;
    // iCalendar text of the allowed windows (UTF-8); empty means no restriction.
    std::string allowedTimeslots;
};

using ActionPointer = std::shared_ptr<ActionContainer>;

bool actionContainerLessThan(const ActionPointer& a, const ActionPointer& b);

} // namespace BV
