#include "core/booster/FilesetPropertiesSharedReply.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/booster/BoosterFileLookup.h"
#include "core/foundation/DLog.h"
#include "core/transport/FilesetContainerReader.h"
#include "core/transport/GPBUtilities.h"

#include <QMutexLocker>

#include <exception>

std::map<FilesetPropertiesSharedReply::Key, FilesetPropertiesSharedReply::Shared>
    FilesetPropertiesSharedReply::s_storage;
QMutex FilesetPropertiesSharedReply::s_mutex;

FilesetPropertiesSharedReply::Key FilesetPropertiesSharedReply::keyOf(const gpb_server::FilesetPropertiesList& request)
{
    Key key;
    for (const gpb_server::FilesetProperty& property : request.fs_property())
        key.emplace(property.id(), property.version());
    return key;
}

FilesetPropertiesSharedReply::FilesetPropertiesSharedReply(const gpb_server::FilesetPropertiesList& request,
                                                           const BV::ServerWorkItem& item)
    : m_key(keyOf(request))
{
    const QMutexLocker lock(&s_mutex);
    Shared& shared = s_storage[m_key];
    if (shared.handles == 0) {
        shared.answer = std::async(std::launch::async | std::launch::deferred, &serializePropertiesList, m_key, item)
                            .share();
    }
    ++shared.handles;
    m_future = shared.answer;
}

FilesetPropertiesSharedReply::~FilesetPropertiesSharedReply()
{
    {
        const QMutexLocker lock(&s_mutex);
        const auto found = s_storage.find(m_key);
        if (found != s_storage.end() && --found->second.handles <= 0)
            s_storage.erase(found);
    }
    // The last copy of an unfinished answer waits for its computation here, outside the lock.
    m_future = {};
}

QByteArray FilesetPropertiesSharedReply::serializePropertiesList(const Key& key, const BV::ServerWorkItem& item)
{
    gpb_server::FilesetPropertiesList list;
    std::size_t notStored = 0;
    for (const auto& [id, version] : key) {
        gpb_server::FilesetProperty* property = list.add_fs_property();
        property->set_id(id);
        property->set_version(version);
        property->set_found(false);
        property->set_askagainlater(false);

        long long size = 0;
        const bool stored = BVBFindLocalFilesetContainer(id, version, &size, item) == kBoosterFileFound;
        notStored += stored ? 0 : 1;
        if (stored) {
            const QString path = BV::servedFilePath(id, 'F', version, item.onBooster());
            try {
                const QByteArray properties = FilesetContainerReader(id, path).extractProperties();
                property->set_plist_data(properties.constData(), static_cast<std::size_t>(properties.size()));
                property->set_found(true);
            } catch (const std::exception& error) {
                DLOG(WARN, "Failed to read FS container %1: %2", id, error.what());
            }
        } else if (item.onBooster()) {
            BV::ServerWorkItem query = item;
            query.fileNum = id;
            query.fileVersion = version;
            query.kindLetter = 'F';
            const bool missing = item.boosterContext->reportMissing(query);
            property->set_askagainlater(!missing);
            if (!missing) {
                BV::ServerWorkItem load;
                load.fileNum = id;
                load.fileVersion = version;
                load.kindLetter = 'F';
                load.boosterContext = item.boosterContext;
                item.boosterContext->loadFile(load);
            }
        }
    }
    if (notStored > 0)
        DLOG(INFO, "fileset properties: %1 of %2 fileset containers are not stored", notStored, key.size());
    return BV::GPBUtilities::convertToByteArray(list);
}
