#include "core/transport/FilesetContainerRecords.h"

#include <QtEndian>

#include <cstring>

namespace {

// Reverses the byte order of `count` numbers of type T from `offset` of the record, in place.
template <class T>
void swapNumbers(void* record, std::size_t offset, std::size_t count)
{
    unsigned char* bytes = static_cast<unsigned char*>(record) + offset;
    for (std::size_t i = 0; i < count; ++i, bytes += sizeof(T)) {
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        value = qFromBigEndian(value);
        std::memcpy(bytes, &value, sizeof(T));
    }
}

void swapFileRecord(BVFilesetContainerFileRecord* record)
{
    swapNumbers<quint32>(record, 0, 6);
    swapNumbers<quint64>(record, 24, 2);
    swapNumbers<quint32>(record, 40, 19);
}

void swapFolderRecord(BVFilesetContainerFolderRecord* record)
{
    swapNumbers<quint32>(record, 0, 21);
}

} // namespace

void ntoh_BVFilesetContainerHeader(BVFilesetContainerHeader* header)
{
    swapNumbers<quint32>(header, 0, 10);
    swapNumbers<quint32>(header, 44, 4);
}

void ntoh_BVFilesetContainerFileRecord(BVFilesetContainerFileRecord* record)
{
    swapFileRecord(record);
}

void hton_BVFilesetContainerFileRecord(BVFilesetContainerFileRecord* record)
{
    swapFileRecord(record);
}

void ntoh_BVFilesetContainerFolderRecord(BVFilesetContainerFolderRecord* record)
{
    swapFolderRecord(record);
}

void hton_BVFilesetContainerFolderRecord(BVFilesetContainerFolderRecord* record)
{
    swapFolderRecord(record);
}
