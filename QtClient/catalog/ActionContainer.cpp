#include "QtClient/catalog/ActionContainer.h"

#include "QtClient/catalog/IcalUtilities.h"
#include "core/foundation/Qstr.h"

#include <QCoreApplication>
#include <QStringList>
#include <QtEndian>

#include <array>

namespace BV {

namespace {

// Rank of each type at equal time; lower runs first.
constexpr std::array<quint32, 7> actionOrder = { 1, 3, 6, 5, 4, 7, 2 };

quint64 rankOf(ActionType type)
{
    if (type < actionOrder.size())
        return actionOrder[type];
    return quint64(actionOrder.size()) + 1 + type;
}

QString translated(const char* text)
{
    return QCoreApplication::translate("BV::ActionContainer", text, "ActionRecord");
}

} // namespace

void hton_BVActionDependency(ActionDependency& dependency)
{
    dependency.revisionId = qToBigEndian(dependency.revisionId);
    dependency.version = qToBigEndian(dependency.version);
    dependency.filesetId = qToBigEndian(dependency.filesetId);
}

void ntoh_BVActionDependency(ActionDependency& dependency)
{
    dependency.revisionId = qFromBigEndian(dependency.revisionId);
    dependency.version = qFromBigEndian(dependency.version);
    dependency.filesetId = qFromBigEndian(dependency.filesetId);
}

QString toArg(const ActionDependency& dependency)
{
    return qstr("{filesetRevisionID=%1, version=%2}", dependency.revisionId, dependency.version);
}

ActionContainer::ActionContainer(quint32 time, ActionType type, quint32 revisionId, quint32 version,
                                 quint32 filesetId, QString name, QString revisionName,
                                 QList<ActionDependency> dependencies, bool updateFiles, quint32 rebootDeadline,
                                 quint32 associationId, quint32 distanceToTarget, std::string allowedTimeslots)
    : ActionRecord(time, type, revisionId, version, filesetId)
    , name(std::move(name))
    , revisionName(std::move(revisionName))
    , originalTime(time)
    , dependencies(std::move(dependencies))
    , updateFiles(updateFiles)
    , rebootDeadline(rebootDeadline)
    , associationId(associationId)
    , distanceToTarget(distanceToTarget)
    , allowedTimeslots(std::move(allowedTimeslots))
{
}

ActionContainer::ActionContainer(const ActionRecord& record)
    : ActionRecord(record)
    , originalTime(record.time)
{
}

ActionContainer::~ActionContainer() = default;

QString ActionContainer::actionString(ActionType type)
{
    switch (type) {
    case checkRequirements:
        return translated("checkRequirements");
    case downloadFiles:
        return translated("downloadFiles");
    case activateFiles:
        return translated("activateFiles");
    case makeFilesPassive:
        return translated("makeFilesPassive");
    case deleteFiles:
        return translated("deleteFiles");
    case updateFileset:
        return translated("updateFileset");
    case updateFilesetDependencies:
        return translated("updateFilesetDependencies");
    }
    return QString();
}

QString ActionContainer::description() const
{
    QStringList dependencyIds;
    for (const ActionDependency& dependency : dependencies)
        dependencyIds.append(QString::number(dependency.revisionId));
    return qstr("ActionContainer: type %1/%2, time = %3, fs ID = %4, fs Revision ID = %5, fs Version = %6, "
                "name = %7, revision name = %8, dependencies = [%9]",
                quint32(type), actionString(type), time, filesetId, revisionId, version, name, revisionName,
                dependencyIds.join(QStringLiteral(", ")));
}

QString ActionContainer::filesetDescription() const
{
    QString text = translated("Fileset ") + name;
    if (!name.isEmpty())
        text += QStringLiteral(", ");
    text += QStringLiteral("ID ") + QString::number(filesetId) + QStringLiteral(", ");
    text += translated("revision ") + revisionName;
    if (!revisionName.isEmpty())
        text += QStringLiteral(", ");
    return text + QStringLiteral("ID ") + QString::number(revisionId);
}

bool ActionContainer::isAllowedBySchedule() const
{
    return IcalUtilities::isScheduleAllowed(allowedTimeslots, false);
}

bool ActionContainer::operator==(const ActionContainer& other) const
{
    return time == other.time && type == other.type && revisionId == other.revisionId
        && allowedTimeslots == other.allowedTimeslots;
}

bool ActionContainer::operator<(const ActionContainer& other) const
{
    if (time != other.time)
        return time < other.time;
    if (type == other.type)
        return revisionId < other.revisionId;
    return rankOf(type) < rankOf(other.type);
}

bool actionContainerLessThan(const ActionPointer& a, const ActionPointer& b)
{
    return *a < *b;
}

} // namespace BV
