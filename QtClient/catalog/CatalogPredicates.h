#pragma once

// What the worklist actions ask before they download or activate a revision, answered from
// the state of its container. Only canIgnoreActivationAction may read the container file; the
// others change nothing. version 0 stands for any version; another value must equal the
// container's version for a skip.

#include "QtClient/filesets/FilesetContainer.h"

#include <QMap>
#include <QSharedPointer>

namespace BV {

// Activating the revision would change nothing.
bool canIgnoreActivationAction(QSharedPointer<FilesetContainer> container, uint version, bool quiet);
// Downloading the revision would change nothing.
bool canIgnoreDownloadAction(QSharedPointer<FilesetContainer> container, uint version);
// The status allows the revision's files to be downloaded now.
bool canDownload(QSharedPointer<FilesetContainer> container);
// The download step has nothing to fetch for the revision.
bool canSkipDownloadingFiles(QSharedPointer<FilesetContainer> container, uint version);
// The status allows an activation now. Besides the waiting and failed states, the retryable
// download errors (-5, -7, -32, 13, -149) and a failed container read (-1) allow it: an
// activation that ended with one of them is tried again.
bool canActivate(QSharedPointer<FilesetContainer> container);

// The revision is in the inventory and its profile is recorded as installed by the MDM server
// for the system or the console user.
bool isMDMProfileFileset(const QMap<quint32, QSharedPointer<FilesetContainer>>& inventory, quint32 revisionId);

} // namespace BV
