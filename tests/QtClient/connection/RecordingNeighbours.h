#pragma once

// A double of the server connection's neighbours that records every call; registered for its
// lifetime.

#include "QtClient/connection/ConnectionNeighbours.h"
#include "QtClient/filesets/FilesetContainer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace bvtest {

class RecordingNeighbours : public BV::client::ConnectionNeighbours {
public:
    struct Status {
        FilesetStatusValue status = 0;
        uint revisionId = 0;
        uint version = 0;
        int percentage = 0;
        uint associationId = 0;
        bool operator==(const Status&) const = default;
    };

    RecordingNeighbours() { setRegistered(this); }
    ~RecordingNeighbours() override { setRegistered(nullptr); }

    void sendFilesetStatus(FilesetStatusValue status, uint revisionId, uint version, int percentage,
                           uint associationId, const char*, int) override
    {
        statuses.append({ status, revisionId, version, percentage, associationId });
    }
    void setGuiText(const QString& text) override { guiTexts.append(text); }
    uint filesetInstallType(uint revisionId) const override { return installTypes.value(revisionId); }
    bool isRevisionSelectedByDefault(uint revisionId) const override { return selectedByDefault.contains(revisionId); }
    QList<gpb_client::FilesetScriptStatus> scriptStatus(uint revisionId) const override
    {
        return scripts.value(revisionId);
    }

    QSharedPointer<BV::FilesetContainer> inventoryFileset(uint revisionId) const override
    {
        return inventory.value(revisionId);
    }

    bool checkRestrictions() override
    {
        ++restrictionChecks;
        return restrictionsAnswer;
    }

    qint32 modelNumber() const override { return model; }
    void setTopFilesetAndDepsForReactivation(const std::pair<quint32, QList<quint32>>& request) override
    {
        reactivations.append(request);
    }

    bool filesetContainerProperties(uint revisionId, uint version, QByteArray& properties) override
    {
        const auto found = containerProperties.constFind({ revisionId, version });
        if (found == containerProperties.cend())
            return false;
        properties = *found;
        return true;
    }
    int downloadFilesetContainer(uint revisionId, uint version) override
    {
        containerDownloads.append({ revisionId, version });
        if (onContainerDownload)
            return onContainerDownload(revisionId, version);
        return 13;
    }

    QList<Status> statuses;
    qint32 model = 0;
    QList<std::pair<quint32, QList<quint32>>> reactivations;
    int restrictionChecks = 0;
    bool restrictionsAnswer = true;
    QStringList guiTexts;
    QMap<uint, uint> installTypes;
    QList<uint> selectedByDefault;
    QMap<uint, QList<gpb_client::FilesetScriptStatus>> scripts;
    // Containers: the inventory; the container files on disk by (revision, version), with their
    // properties; the downloads asked for, which answer 13 unless the callback answers them.
    QMap<uint, QSharedPointer<BV::FilesetContainer>> inventory;
    QMap<QPair<uint, uint>, QByteArray> containerProperties;
    QList<QPair<uint, uint>> containerDownloads;
    std::function<int(uint, uint)> onContainerDownload;
};

} // namespace bvtest
