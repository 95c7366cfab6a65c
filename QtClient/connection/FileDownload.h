#pragma once

// One file, or one fork of a file, fetched from an upstream with "dlFI": the request value, the
// download that makes attempts on freshly opened sockets, and the test doubles that answer
// downloads in QA mode instead of the network.

#include "QtClient/connection/Connector.h"
#include "QtClient/connection/RequestRouting.h"
#include "core/net/SocketMan.h"
#include "core/transport/BoosterRecords.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>

namespace BV {

class CRC32;
class SslSocket;

namespace client {

class FileDownloadMock;

// What one download asks for and where the bytes go.
class FileDownloadRequest {
public:
    FileDownloadRequest() = default;
    // crc and manifestFlag 0, no target path.
    FileDownloadRequest(unsigned long long fileNumber, unsigned int version, char extension);

    // The 64-bit number joined from its halves.
    unsigned long long fileNumber() const;

    quint32 fileNumberLow = 0;
    quint32 version = 0;
    // The kind letter: 'D', 'F', 'I', 'M', 'R' or 'S'.
    char extension = 0;
    // CRC-32 of the copy the client holds; 0 for none.
    quint32 crc = 0;
    QString targetFilePath;
    // 1 for user and smart-filter manifests.
    quint32 manifestFlag = 0;
    quint32 fileNumberHigh = 0;
};

// "FileDownloadRequest{fileNumber=%1, version=%2, extension=%3, crc=%4}".
QString toArg(const FileDownloadRequest& request);

// The "dlFI" record: word 4 the number's low half, word 5 the version for 'F' and the CRC for
// the other kinds, word 6 the manifest flag, word 7 the high half.
BoosterRequest& operator<<(BoosterRequest& record, const FileDownloadRequest& request);

class FileDownload {
public:
    enum Result : qint32 {
        undefined = -11,
        connectionClosed = -10,
        minus9 = -9,
        minus7 = -7,
        minus6 = -6,
        minus1 = -1,
        success = 0,
        cannotLoadData = 13,
        // The values above name transport and upstream conditions.
        separator = 128,
        askAgain = 129,
        commsError = 130,
        couldNotConnect = 131,
        crcError = 132,
    };

    // One try on one socket.
    class Attempt {
    public:
        Attempt(FileDownload& download, SslSocket& socket);
        // True when the result is success.
        bool operator()();
        Result result() const { return result_; }

    private:
        bool submitRequest();
        // anyDataRead tells whether any byte of the reply header arrived.
        bool readReply(bool& anyDataRead);
        void analyseReply();
        void readData();
        // 0 when the existing target has the expected size, else -1.
        int checkExistingFileSize();
        void checkCRC(const CRC32& crc);

        FileDownload& download_;
        const BoosterRequest& record_;
        SslSocket& socket_;
        BoosterReply reply_;
        qint64 expectedLength_ = 0;
        // 0 before the reply is analysed, 1 while the file's bytes follow, 2 when the result is known.
        int state_ = 0;
        Result result_ = undefined;
    };

    // The destination comes from the routing of the request's record; nothing is sent.
    FileDownload(FileDownloadRequest request, const RequestRouting& routing, Connector& connector);
    ~FileDownload();

    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    // One attempt on a socket of its own, or the first matching mock's answer in QA mode.
    Result attempt();

    const FileDownloadRequest& request() const { return request_; }
    RequestDestination destination() const { return destination_; }
    const BoosterRequest& record() const { return *record_; }

    // The first mock turns QA mode on for the rest of the process; mocks answer in
    // registration order.
    static void addQAMock(FileDownloadMock* mock);
    static void removeQAMock(FileDownloadMock* mock);
    static bool qaMode() { return qaMode_; }
    static unsigned int qaUnknownMocks() { return qaUnknownMocks_; }

private:
    Result answerFromQAMocks();

    FileDownloadRequest request_;
    RequestDestination destination_;
    Connector& connector_;
    std::unique_ptr<BoosterRequest> record_;

    static bool qaMode_;
    static QList<FileDownloadMock*> qaMocks_;
    static unsigned int qaUnknownMocks_;
};

// The result's name; null for a value outside the enumeration.
QString toArg(FileDownload::Result result);

// Answers the downloads whose number, version and kind letter equal its request's, with a fixed
// result or by copying a device into the target. Registers itself; unregisters when destroyed.
class FileDownloadMock {
public:
    using Device = std::unique_ptr<QIODevice, qt_close_and_delete_later>;

    FileDownloadMock(FileDownloadRequest request, FileDownload::Result result);
    FileDownloadMock(FileDownloadRequest request, Device source);
    FileDownloadMock(FileDownloadRequest request, const QString& sourcePath);
    // Kind 'F'.
    FileDownloadMock(unsigned long long fileNumber, unsigned int version, FileDownload::Result result);
    FileDownloadMock(unsigned long long fileNumber, unsigned int version, const QString& sourcePath);
    FileDownloadMock(unsigned long long fileNumber, unsigned int version, char extension, FileDownload::Result result);
    FileDownloadMock(unsigned long long fileNumber, unsigned int version, char extension, const QString& sourcePath);

    virtual ~FileDownloadMock();

    FileDownloadMock(const FileDownloadMock&) = delete;
    FileDownloadMock& operator=(const FileDownloadMock&) = delete;

    // Number, version and kind are equal; CRC and path are not compared.
    virtual bool matches(const FileDownloadRequest& request) const;
    virtual FileDownload::Result download(const QString& path);

    unsigned int downloadCount() const { return count_; }

private:
    FileDownloadRequest request_;
    Device source_;
    FileDownload::Result result_ = FileDownload::success;
    quint32 count_ = 0;
};

} // namespace client

} // namespace BV
