#pragma once

// Paths in the daemon's data folder.

#include <QDir>
#include <QString>

namespace BV {

class PathTool {
public:
    // The data folder of the settings, created with its parents when missing.
    static QDir getBasePath();
    // "BV%1" in the data folder: where a fileset file waits before activation.
    static QString getPassivePathForFile(unsigned int fileId);
    // "BV%1-%2.index" in the data folder: the index of a fileset fetched over HTTPS.
    static QString getFilesetIndexPathFor(unsigned int a, unsigned int b);
};

} // namespace BV
