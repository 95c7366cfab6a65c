#pragma once

// The answer to a fileset-properties request ("FSpt"), computed once for every request that
// asks for the same set of revisions while an earlier one for that set is still held: the
// first request of a set starts the computation, the others wait for the same bytes.

#include "core/booster/ServerWorkItem.h"

#include <QByteArray>
#include <QMutex>

#include <future>
#include <map>
#include <set>
#include <utility>

namespace gpb_server {
class FilesetPropertiesList;
} // namespace gpb_server

class FilesetPropertiesSharedReply {
public:
    // The request's (id, version) pairs, duplicates collapsed, ordered by id then version.
    using Key = std::set<std::pair<unsigned int, unsigned int>>;

    // Joins the computation for the request's set of revisions, or starts it with this item
    // (its booster context and socket serve the whole computation).
    FilesetPropertiesSharedReply(const gpb_server::FilesetPropertiesList& request, const BV::ServerWorkItem& item);
    ~FilesetPropertiesSharedReply();

    FilesetPropertiesSharedReply(const FilesetPropertiesSharedReply&) = delete;
    FilesetPropertiesSharedReply& operator=(const FilesetPropertiesSharedReply&) = delete;

    // The serialised answer; waiting on it blocks until it is computed.
    const std::shared_future<QByteArray>& future() const { return m_future; }
    const Key& key() const { return m_key; }

    // A serialised gpb_server::FilesetPropertiesList with one entry per pair, in key order.
    static QByteArray serializePropertiesList(const Key& key, const BV::ServerWorkItem& item);

    static Key keyOf(const gpb_server::FilesetPropertiesList& request);

private:
    struct Shared {
        int handles = 0;
        std::shared_future<QByteArray> answer;
    };

    static std::map<Key, Shared> s_storage;
    static QMutex s_mutex;

    Key m_key;
    std::shared_future<QByteArray> m_future;
};
