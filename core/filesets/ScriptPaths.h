#pragma once

#include "core/plist/PListDocument.h"

#include <QString>

// The administration side's folder of a fileset's scripts: "/ProgramData/Brevane/scripts/<id>"
// for a fileset whose scripts are for Windows, else "/var/scripts/<id>".
QString getScriptsPathOnAdminSide(unsigned int filesetId, const PListDocument& properties);
