#pragma once

// A server connection whose file downloads are scripted: the subset download writes the
// passive copies it was given and answers with the scripted result; the download of all files
// of a revision answers with that revision's scripted result (0 when none). Every call is
// recorded. The profile download writes the scripted profile into the file's passive copy.

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/PathTool.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>

#include <functional>

namespace bvtest {

class ScriptedDownloads : public BV::ServerConnection {
public:
    using ServerConnection::ServerConnection;

    int downloadSubsetofFilesetFiles(uint, uint, const QMap<uint, QSharedPointer<BV::File>>& files,
                                     LongWaits longWaits) override
    {
        requests.append(files.keys());
        subsetWaits.append(longWaits);
        if (result == 0) {
            for (uint fileId : files.keys()) {
                if (contents.contains(fileId))
                    writeFile(BV::PathTool::getPassivePathForFile(fileId), contents.value(fileId));
            }
        }
        if (afterDownload)
            afterDownload();
        return result;
    }

    qint16 downloadAllFilesetFiles(unsigned int revisionId) override
    {
        revisionsDownloaded.append(revisionId);
        if (afterRevision)
            afterRevision();
        return qint16(revisionResults.value(revisionId, 0));
    }

    int downloadProfileFile(const QString& profileId, unsigned int fileId, const QString& userName) override
    {
        profileDownloads.append({ profileId, fileId, userName });
        if (profileResult == 0)
            writeFile(BV::PathTool::getPassivePathForFile(fileId), profileContents);
        return profileResult;
    }

    // Subset downloads: the file ids of each call and how its waits go, the contents written
    // and the result.
    QList<QList<uint>> requests;
    QList<LongWaits> subsetWaits;
    QMap<uint, QByteArray> contents;
    int result = 0;
    std::function<void()> afterDownload;
    // The scripted put-offs, and those of the requests this connection really makes (container
    // files).
    bool transferPutOff(unsigned int revisionId) const override
    {
        return putOff.contains(revisionId) || ServerConnection::transferPutOff(revisionId);
    }

    // Whole-revision downloads: the revisions asked for, in order, their results and those whose
    // transfer is put off between its tries.
    QList<uint> revisionsDownloaded;
    QMap<uint, int> revisionResults;
    QSet<uint> putOff;
    std::function<void()> afterRevision;
    // Profile downloads: what each call asked for, the contents written and the result.
    struct ProfileDownload {
        QString profileId;
        uint fileId;
        QString userName;
    };
    QList<ProfileDownload> profileDownloads;
    QByteArray profileContents;
    int profileResult = 0;
};

} // namespace bvtest
