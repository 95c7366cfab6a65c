#pragma once

// The 4-byte CRC side files in which a data store keeps the CRC-32 of each stored fork. The
// value 0 means that no CRC is available.

#include <QString>
#include <QtGlobal>

// Writes the side file of (fileId, fork) under dataFolder: the CRC as 4 big-endian bytes,
// mode 0660, replacing any earlier one in one step. Returns the bytes written (4), or -1 when
// the file cannot be created.
int addCRCFileForFileID(unsigned int fileId, unsigned int crc, char fork, const QString& dataFolder);
// The CRC stored in the side file of (fileId, fork); 0 when there is none.
quint32 getCRCFromCRCFileForFileID(unsigned int fileId, char fork, const QString& dataFolder);
