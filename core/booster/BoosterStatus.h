#pragma once

// The serving engine's process-wide status counters: what it served and loaded, restored at
// start from the booster's status file, and a "Status" thread that runs the host's update
// function every two minutes (the host writes the status file from these counters there).
// Every counter is read and written under gStatusMutex.

#include <QByteArray>
#include <QMutex>
#include <QtGlobal>

#include <chrono>
#include <ctime>
#include <vector>

extern QMutex gStatusMutex;

extern quint64 gStatusNumFilesServed;         // "numFilesServed"
extern quint64 gStatusKBServed;               // "numKBServed"
extern quint64 gStatusHttpDataTransferred;    // "httpDataTransferred"
extern quint64 gStatusHttpDataCacheSize;      // "httpDataCacheSize"
extern quint32 gServerFileID;                 // "numfileID"
extern quint16 gServerStatus;                 // "serverStatus", its low 16 bits
extern quint32 gServerRejectedSslConnectionCount; // "serverRejectedSslConnectionCount"
extern quint64 gStatusNumFilesRemaining;      // "numFilesRemaining"
extern quint64 gStatusKBRemaining;            // "numKBRemaining"
// One entry per loading thread; thread k (2 to 5) has "num<k>FilesLoaded", "num<k>KBLoaded" and
// "last<k>ServerConnectTime", the first thread the names without a number.
extern std::vector<quint64> gStatusNumFilesLoaded;
extern std::vector<quint64> gStatusKBLoaded;
extern std::vector<qint64> gLastServerConnectionTime;
extern std::vector<quint64> gStatusFreeBytesOnRoot;
extern quint64 gStatusMyFreeBytesOnRoot;      // free bytes of the data folder's volume
extern quint64 gMsgSvcStats;
extern std::time_t gBoosterLaunchTime;
extern int NUMBER_OF_THREADS;                 // loading threads: the length of the lists
extern int (*fnRunStatusUpdate)();

// Resets the counters for that many loading threads and keeps the update function. With start,
// restores the counters from BOOSTER_STATUS_FILE and starts the "Status" thread (once per
// process).
void initStatusModule(int threads, bool start, int (*statusUpdate)());
// Sets every counter whose element the miniXML text holds with its type; returns 0.
int statusSetFullStatus(QByteArray* statusXml);
// One more file served and bytes / 1024 more kilobytes.
void statusAddFileServed(unsigned long long bytes);

// How often the "Status" thread calls the update function: 120,000 ms unless a test set
// another period before the thread started.
inline constexpr std::chrono::milliseconds kStatusUpdateInterval { 120'000 };
void setStatusUpdateIntervalForTests(std::chrono::milliseconds interval);
