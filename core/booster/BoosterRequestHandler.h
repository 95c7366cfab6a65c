#pragma once

// The answer to one request that needs a worker: the fileset properties of a list of revisions
// ("FSpt"), every requested file of a fileset in one exchange ("dLAF"), or one file fork or
// fileset container ("dlFI", "dlFi"), written in full on the item's socket from the data folder.
// Nothing throws: every failure is a log line and ends the exchange, without a reply when the
// request could not be read. Runs on many worker threads at once, each on its own socket.

#include "core/booster/ServerWorkItem.h"

#include <QtGlobal>

// What a request may state before its bytes arrive: the "FSpt" body length and the "dLAF"
// entry count. A request above either is not read and not answered.
inline constexpr qint64 kMaxFilesetPropertiesRequestBytes = 64 * 1024 * 1024;
inline constexpr quint32 kMaxFilesetFileEntries = 1'000'000;
// The most filesets one "FSpt" request may name; a longer list is not answered.
inline constexpr int kMaxFilesetPropertiesPairs = 10'000;

void workerThreadProcessRequest(BV::ServerWorkItem* item);
