#pragma once

// A double of the server connection's neighbours that records every call; registered for its
// lifetime.

#include "QtClient/ConnectionNeighbours.h"
#include "QtClient/FilesetContainer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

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
    QString installingStatusString() const override { return QStringLiteral("Installing %1"); }
    QString runningStatusString() const override { return QStringLiteral("Running..."); }
    uint filesetInstallType(uint revisionId) const override { return installTypes.value(revisionId); }
    bool isRevisionSelectedByDefault(uint revisionId) const override { return selectedByDefault.contains(revisionId); }
    QList<gpb_client::FilesetScriptStatus> scriptStatus(uint revisionId) const override
    {
        return scripts.value(revisionId);
    }
    QSharedPointer<BV::FilesetContainer> inventoryFileset(uint revisionId) const override
    {
        return containers.value(revisionId);
    }

    bool checkRestrictions() override
    {
        ++restrictionChecks;
        return restrictionsAnswer;
    }

    QList<Status> statuses;
    int restrictionChecks = 0;
    bool restrictionsAnswer = true;
    QStringList guiTexts;
    QMap<uint, uint> installTypes;
    QList<uint> selectedByDefault;
    QMap<uint, QList<gpb_client::FilesetScriptStatus>> scripts;
    QMap<uint, QSharedPointer<BV::FilesetContainer>> containers;
};

} // namespace bvtest
