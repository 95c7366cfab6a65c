#pragma once

// A double of the server connection's neighbours that records every call; registered for its
// lifetime.

#include "QtClient/ConnectionNeighbours.h"

#include <QList>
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

    QList<Status> statuses;
    QStringList guiTexts;
};

} // namespace bvtest
