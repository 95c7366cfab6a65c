#pragma once

// What the serving engine shares with its host: the work item that carries one request from
// the worker pool to the request handler, the engine's process-wide settings, the paths of the
// files it serves, and the booster context a booster host supplies. A work item without a
// booster context is served as by the server.

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace BV {

class SslSocket;
struct ServerWorkItem;

// The host's answers and loading on a booster. Every operation may be called from any worker
// thread at the same time.
class BoosterContext {
public:
    virtual ~BoosterContext();

    // The file the item describes (file number and kind letter, and its version or its size
    // and CRC) is to be reported missing to the client.
    virtual bool reportMissing(const ServerWorkItem& item) = 0;
    // Takes the file the item describes into the host's loading from the booster's own
    // upstream; the client is told to ask again later.
    virtual void loadFile(const ServerWorkItem& item) = 0;
    // The fork is to be reported missing instead of being scheduled for a file check.
    virtual bool reportMissingWithoutCheck(unsigned int fileNum, char kind) = 0;
};

// One request, passed by value; the fields in record order.
struct ServerWorkItem {
    // Reply forms (replyForm): 10 is reply version 1, any other value version 2.
    static constexpr quint8 kReplyForm1 = 10;
    static constexpr quint8 kReplyForm2 = 20;

    quint32 hostWord1 = 0;          // taken from the host's template item
    quint32 fileNum = 0;            // word 4 of the request record
    quint32 fileVersion = 0;        // word 5 for kinds other than 'D' and 'R'
    char kindLetter = 0;
    quint32 hostWord2 = 0;          // taken from the host's template item
    quint8 replyForm = 0;
    quint64 fileOffset = 0;         // words 6 (low half) and 7
    quint32 requestType = 0;        // the request code
    quint64 fileSize = 0;           // taken from the template item
    quint32 fileCRC = 0;            // word 5 for kinds 'D' and 'R'
    SslSocket* socket = nullptr;    // owned by the item from dispatch until the worker deletes it
    BoosterContext* boosterContext = nullptr; // the host's; null on a server

    bool onBooster() const { return boosterContext != nullptr; }
};

// The path of a served file under gDataFolderPath: 'D' and 'R' in the file number's bucket
// folder, 'F' the fileset container ("FILESETS/BV<n>F" on a server, "FILESETS/BV<n>v<version>F"
// on a booster). A null text for any other kind.
QString servedFilePath(unsigned int fileNum, char kind, unsigned int version, bool booster);
// The same for the file the item names.
QString servedFilePath(const ServerWorkItem& item);

} // namespace BV

// The engine's settings, set by the host before serving and only read afterwards.
// The folder that holds the served files.
extern QString gDataFolderPath;
// The transfer limit in KiB per second given to every served socket; 0 for none.
extern quint32 gMaxKBps;
// The least a reply must move, in bytes per second over each window, or the client is dropped;
// 0 for no floor.
extern quint32 gMinReplyBytesPerSecond;
extern std::chrono::milliseconds gMinReplyRateWindow;
