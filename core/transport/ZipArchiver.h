#pragma once

// Unpacks zip archives into a folder with libarchive, optionally leaving out the metadata
// entries that macOS adds to archives.

#include <QString>

struct archive;

class ZipArchiver {
public:
    // True when the archive was walked to its end; false when it does not open, a header cannot
    // be read or an entry cannot be written, with errorText saying why. Unpacking stops at the
    // first failing entry; entries written before stay. An entry whose path is absolute or has a
    // ".." component is refused before anything of it is created. With skipMacMetadata,
    // "_MACOSX" and "__MACOSX" folders and ".DS_Store" files are left out.
    static bool unpackZip(const QString& archivePath, const QString& destination, bool skipMacMetadata,
                          QString& errorText);

    // Copies the current entry's data blocks from the reader to the disk writer: 0, or the
    // libarchive status that stopped it.
    static int archive_copy_data(archive* reader, archive* writer);
};
