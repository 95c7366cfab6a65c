#pragma once

// The records of the directory's search node that the passwd and group databases cannot give
// (network accounts, native attributes, the members of "admin"), from a fixture table,
// "/private/var/db/bvcld-directory.json" under the platform root, keyed by record type:
//     { "dsRecTypeStandard:Users": [ { "dsAttrTypeStandard:RecordName": ["jdoe", "john.doe"],
//                                      "dsAttrTypeStandard:UniqueID": "1104" } ],
//       "dsRecTypeStandard:Groups": [ { "dsAttrTypeStandard:RecordName": "admin",
//                                       "dsAttrTypeStandard:GroupMembership": ["root", "jdoe"] } ] }
// An attribute holds a list of values or a single one; texts and whole numbers are taken as
// texts, anything else is left out. A record is found by any of its record names.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace BV::Platform {

// Attribute name to values.
using DirectoryRecord = QHash<QString, QStringList>;

inline constexpr char kDirectoryRecordNameAttribute[] = "dsAttrTypeStandard:RecordName";

QString directoryFixtureFile();

// The fixture's records of the type with that record name (exact comparison), in file order;
// none when the table is absent or not valid JSON.
QList<DirectoryRecord> fixtureDirectoryRecords(const QString& recordType, const QString& recordName);

// The records of the databases with the fixture laid over them: the first fixture record of
// the name replaces the attributes it holds in the first database record and keeps the
// others; further fixture records, or all of them when the databases have none, follow as
// records of their own.
QList<DirectoryRecord> overlayDirectoryRecords(QList<DirectoryRecord> databaseRecords, const QString& recordType,
                                               const QString& recordName);

} // namespace BV::Platform
