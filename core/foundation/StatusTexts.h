#pragma once

// Display texts and classes of fileset status values, the texts shown while system software
// is installed, name prefixes, and the descriptions of the administrator request types.

#include <QString>
#include <QtGlobal>

namespace gpb_server {
class FilesetStatusData;
enum AdminRequestType : int;
} // namespace gpb_server

// The status of a fileset revision; the wider type also carries the negative error codes.
using FilesetStatusValue = qint32;
using ErrorAndFilesetStatus = qint32;

// The install type that accompanies an Active status.
inline constexpr uint kInstallTypeKiosk = 1;
inline constexpr uint kInstallTypeDependency = 2;

// The translated status text. Status 2 with the progress form gives "Downloading: %1%", for the
// caller to fill; status 4 is worded by the install type. Values without a text give
// "Fileset Error".
QString convertStatusToString(ErrorAndFilesetStatus status, uint installType, bool withProgress);
// The text of a status record: a download with a percentage shows it with at least two digits.
QString convertStatusToString(const gpb_server::FilesetStatusData& data);

// 1 (most severe) to 6; 0 for values without a text.
int filesetStatusGetSeverity(FilesetStatusValue status);
bool filesetHasError(int status);
bool filesetStatusIsAssociated(int status);
// A script's status is an error unless it is 0 or 210.
bool scriptHasError(int status);

QString kDefaultStatusMessage();
QString kDefaultStatusMessageDetail();

QString enterpriseAppPrefix();
QString hostedMediaPrefix();
QString wingetPrefix();
QString DEFAULT_INITIAL_REVISION_NAME();

// The enumeration value's name from the schema; empty for a number that is not a value.
QString toShortString(gpb_server::AdminRequestType type);
// A fixed English description, or the value's name for the types without one.
QString toDescription(gpb_server::AdminRequestType type);
