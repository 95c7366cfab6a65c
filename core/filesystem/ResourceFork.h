#pragma once

// The resource fork of a file. Every piece of code that reads, writes, links or checks a fork
// reaches it through resourceForkPathForFile: on this machine forks are sidecar files of the
// metadata store, not part of the file.

#include <QFile>
#include <QString>

class ResourceFork : public QFile {
public:
    // A file object, not yet opened, on the fork of the file at filePath.
    explicit ResourceFork(const QString& filePath, QObject* parent = nullptr);

    // The path of the fork of the file at path. When the file's folder exists, the fork can
    // be opened for writing at once.
    static QString resourceForkPathForFile(const QString& path);

    // The CRC-32 of the fork; 0 (with an INFO line) when it cannot be opened.
    static quint32 crc(const QString& path);
};
