#pragma once

// A metadata store that counts the entries it writes and fails the writes for one item (none
// unless given), as on a full disk.

#include "platform/MetadataStore.h"

#include <QString>

#include <cerrno>

namespace bvtest {

class CountingMetadataStore : public BV::Platform::MetadataStore {
public:
    explicit CountingMetadataStore(const QString& failingItem = {}, int error = EIO)
        : failingKey_(failingItem.isEmpty() ? QString() : keyForPath(failingItem))
        , error_(error)
    {
    }

    int writes() const { return writes_; }

protected:
    int writeEntry(const QString& key, quint64 device, quint64 inode, const BV::Platform::ItemMetadata& metadata) override
    {
        if (!failingKey_.isEmpty() && key == failingKey_)
            return error_;
        ++writes_;
        return MetadataStore::writeEntry(key, device, inode, metadata);
    }

private:
    QString failingKey_;
    int error_;
    int writes_ = 0;
};

} // namespace bvtest
