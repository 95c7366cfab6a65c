#include "QtClient/connection/FileDownload.h"

#include "core/filesystem/CRC32.h"
#include "core/filesystem/ResourceFork.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Ucgid.h"
#include "core/net/SslSocket.h"
#include "core/transport/RequestCodes.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include <unistd.h>

namespace BV::client {

namespace {

// Download targets are created with 0644.
constexpr QFileDevice::Permissions kTargetMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;

constexpr qint64 kMockCopyChunk = 64 * 1024;

bool isResourceFork(const FileDownloadRequest& request)
{
    return request.extension == kREQUEST_RESOURCE_FORK;
}

// The file the request's bytes go to: the fork of the target for 'R', else the target.
QString receivingPath(const FileDownloadRequest& request)
{
    return isResourceFork(request) ? ResourceFork::resourceForkPathForFile(request.targetFilePath)
                                   : request.targetFilePath;
}

bool openTarget(QFile& file)
{
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate, kTargetMode);
}

} // namespace

// ---- FileDownloadRequest -----------------------------------------------------------------------

FileDownloadRequest::FileDownloadRequest(unsigned long long fileNumber, unsigned int version, char extension)
    : version(version)
    , extension(extension)
{
    ucgid_t(fileNumber).to_2_uint32(fileNumberLow, fileNumberHigh);
}

unsigned long long FileDownloadRequest::fileNumber() const
{
    return ucgid_t::from_2_uint32(fileNumberLow, fileNumberHigh).value();
}

QString toArg(const FileDownloadRequest& request)
{
    return qstr("FileDownloadRequest{fileNumber=%1, version=%2, extension=%3, crc=%4}", request.fileNumber(),
                request.version, request.extension, request.crc);
}

BoosterRequest& operator<<(BoosterRequest& record, const FileDownloadRequest& request)
{
    record.requestType = BR_REQUEST_DOWNLOAD_FILE_2;
    record.platform = clientPlatformTypeFromSystemVersion();
    record.kind = quint8(request.extension);
    record.word4 = request.fileNumberLow;
    record.word5 = request.extension == kREQUEST_FILESET_CONTAINER ? request.version : request.crc;
    record.word6 = request.manifestFlag;
    record.word7 = request.fileNumberHigh;
    return record;
}

// ---- FileDownload ----------------------------------------------------------------------------

bool FileDownload::qaMode_ = false;
QList<FileDownloadMock*> FileDownload::qaMocks_;
unsigned int FileDownload::qaUnknownMocks_ = 0;

QString toArg(FileDownload::Result result)
{
    switch (result) {
    case FileDownload::undefined:
        return QStringLiteral("undefined");
    case FileDownload::connectionClosed:
        return QStringLiteral("connectionClosed");
    case FileDownload::minus9:
        return QStringLiteral("minus9");
    case FileDownload::minus7:
        return QStringLiteral("minus7");
    case FileDownload::minus6:
        return QStringLiteral("minus6");
    case FileDownload::minus1:
        return QStringLiteral("minus1");
    case FileDownload::success:
        return QStringLiteral("success");
    case FileDownload::cannotLoadData:
        return QStringLiteral("cannotLoadData");
    case FileDownload::separator:
        return QStringLiteral("separator");
    case FileDownload::askAgain:
        return QStringLiteral("askAgain");
    case FileDownload::commsError:
        return QStringLiteral("commsError");
    case FileDownload::couldNotConnect:
        return QStringLiteral("couldNotConnect");
    case FileDownload::crcError:
        return QStringLiteral("crcError");
    }
    return QString();
}

FileDownload::FileDownload(FileDownloadRequest request, const RequestRouting& routing, Connector& connector)
    : request_(std::move(request))
    , destination_(kDestinationCurrentUpstream)
    , connector_(connector)
    , record_(std::make_unique<BoosterRequest>())
{
    *record_ << request_;
    destination_ = routing.destination(*record_);
}

FileDownload::~FileDownload() = default;

FileDownload::Result FileDownload::attempt()
{
    if (qaMode_)
        return answerFromQAMocks();
    const SslSocketPtr socket = connector_.socket(destination_);
    if (!socket)
        return couldNotConnect;
    Attempt attempt(*this, *socket);
    attempt();
    return attempt.result();
}

FileDownload::Result FileDownload::answerFromQAMocks()
{
    // A copy: a mock may come or go while it answers.
    const QList<FileDownloadMock*> mocks = qaMocks_;
    for (FileDownloadMock* mock : mocks) {
        if (mock->matches(request_))
            return mock->download(request_.targetFilePath);
    }
    ++qaUnknownMocks_;
    qWarning().nospace() << "File download (fileID: " << request_.fileNumber() << " version: " << request_.version
                         << " extension: " << request_.extension << " targetFilePath: " << request_.targetFilePath
                         << ") was attempted, but no mocks matched it. You might want to create the corresponding "
                            "FileDownloadMock. Place a breakpoint in FileDownload::answerFromQAMocks to find the "
                            "caller.";
    return cannotLoadData;
}

void FileDownload::addQAMock(FileDownloadMock* mock)
{
    if (!qaMode_) {
        qDebug() << "**** QA MODE ENABLED IN FileDownload ****";
        qaMode_ = true;
    }
    if (!qaMocks_.contains(mock))
        qaMocks_.append(mock);
}

void FileDownload::removeQAMock(FileDownloadMock* mock)
{
    qaMocks_.removeAll(mock);
}

// ---- FileDownload::Attempt -----------------------------------------------------------------

FileDownload::Attempt::Attempt(FileDownload& download, SslSocket& socket)
    : download_(download)
    , record_(download.record())
    , socket_(socket)
    , reply_(download.record())
{
}

bool FileDownload::Attempt::operator()()
{
    DLOG(DEBUG, "Attempting file download: upstream=%1 %2", socket_.getTransportAddrString(), download_.request());
    const bool submitted = submitRequest();
    bool anyDataRead = false;
    if (!submitted || !readReply(anyDataRead)) {
        DLOG(TRACE, "File download attempt failed: submitOK=%1 anyDataRead=%2", submitted, anyDataRead);
        result_ = submitted && !anyDataRead ? connectionClosed : commsError;
        state_ = 2;
        return false;
    }
    analyseReply();
    if (state_ == 1)
        readData();
    return result_ == success;
}

bool FileDownload::Attempt::submitRequest()
{
    return socket_.write(record_) != -1;
}

bool FileDownload::Attempt::readReply(bool& anyDataRead)
{
    const int read = socket_.read(reply_);
    anyDataRead = read > 0;
    if (read == reply_.size())
        return true;
    DLOG(FATAL, "FileDownload::Attempt::readReply: read reply header failed - bytesExpected=%1 bytesRead=%2",
         reply_.size(), read);
    return false;
}

void FileDownload::Attempt::analyseReply()
{
    const FileDownloadRequest& request = download_.request();
    state_ = 2;
    switch (reply_.status) {
    case 0:
        expectedLength_ = qint64((quint64(reply_.dataLengthHigh) << 32) | reply_.dataLengthLow);
        if (request.crc != 0 && request.crc == reply_.crc) {
            if (checkExistingFileSize() == 0) {
                DLOG(DEBUG, "file %1 not changed on the server/booster and it's still stored in %2",
                     request.fileNumber(), request.targetFilePath);
                result_ = success;
            } else {
                DLOG(FATAL, "The file %1 on the server has the same CRC but not the same size: %2",
                     request.fileNumber(), request.targetFilePath);
                result_ = minus1;
            }
            return;
        }
        state_ = 1;
        return;
    case -6:
        DLOG(FATAL, "file %1 %2 not retrieved because that server/booster has no disk space left", request.fileNumber(),
             request.extension);
        result_ = cannotLoadData;
        return;
    case -5:
        result_ = askAgain;
        return;
    case -1:
        DLOG(FATAL, "file %1 %2 not found on booster/server. Has this file been deleted from the Server?",
             request.fileNumber(), request.extension);
        result_ = cannotLoadData;
        return;
    default:
        DLOG(INFO, "booster/server failed to provide file %1 %2, giving up", request.fileNumber(), request.extension);
        result_ = minus9;
        return;
    }
}

int FileDownload::Attempt::checkExistingFileSize()
{
    // For 'R' the copy the CRC describes is the fork.
    const QFileInfo existing(receivingPath(download_.request()));
    return existing.exists() && existing.size() == expectedLength_ ? 0 : -1;
}

void FileDownload::Attempt::readData()
{
    const FileDownloadRequest& request = download_.request();
    state_ = 2;
    QFile target(receivingPath(request));
    if (!openTarget(target)) {
        DLOG(FATAL, "Could not write to file %1, error: %2", request.targetFilePath, target.errorString());
        result_ = minus7;
        return;
    }
    DLOG(DEBUG, "downloading file %1 %2 to %3, expected bytes %4", request.fileNumber(), request.extension,
         request.targetFilePath, expectedLength_);
    CRC32 crc;
    if (socket_.readRawDataAndWriteToFile(target, expectedLength_, &crc) != 0) {
        DLOG(FATAL, "error receiving data in getFileFromBooster, return -6");
        result_ = minus6;
        return;
    }
    // What the file system keeps, not what arrived: a full disk shows at the flush, sync or close.
    const bool kept = target.flush() && ::fsync(target.handle()) == 0;
    target.close();
    if (!kept || target.error() != QFileDevice::NoError) {
        DLOG(FATAL, "Could not write to file %1, error: %2", request.targetFilePath, target.errorString());
        result_ = minus7;
        return;
    }
    checkCRC(crc);
}

void FileDownload::Attempt::checkCRC(const CRC32& crc)
{
    const FileDownloadRequest& request = download_.request();
    if (reply_.crc != 0 && reply_.crc != crc.value()) {
        DLOG(INFO, "invalid crc: %1 for file: %2, delete and redownload", reply_.crc, request.targetFilePath);
        // Only what this download wrote: for 'R' the data fork stays.
        QFile::remove(receivingPath(request));
        result_ = crcError;
    } else {
        result_ = success;
    }
    state_ = 2;
}

// ---- FileDownloadMock ------------------------------------------------------------------------

FileDownloadMock::FileDownloadMock(FileDownloadRequest request, FileDownload::Result result)
    : request_(std::move(request))
    , result_(result)
{
    FileDownload::addQAMock(this);
}

FileDownloadMock::FileDownloadMock(FileDownloadRequest request, Device source)
    : request_(std::move(request))
    , source_(std::move(source))
{
    FileDownload::addQAMock(this);
}

FileDownloadMock::FileDownloadMock(FileDownloadRequest request, const QString& sourcePath)
    : FileDownloadMock(std::move(request), Device(new QFile(sourcePath)))
{
}

FileDownloadMock::FileDownloadMock(unsigned long long fileNumber, unsigned int version, FileDownload::Result result)
    : FileDownloadMock(FileDownloadRequest(fileNumber, version, kREQUEST_FILESET_CONTAINER), result)
{
}

FileDownloadMock::FileDownloadMock(unsigned long long fileNumber, unsigned int version, const QString& sourcePath)
    : FileDownloadMock(FileDownloadRequest(fileNumber, version, kREQUEST_FILESET_CONTAINER), sourcePath)
{
}

FileDownloadMock::FileDownloadMock(unsigned long long fileNumber, unsigned int version, char extension,
                                   FileDownload::Result result)
    : FileDownloadMock(FileDownloadRequest(fileNumber, version, extension), result)
{
}

FileDownloadMock::FileDownloadMock(unsigned long long fileNumber, unsigned int version, char extension,
                                   const QString& sourcePath)
    : FileDownloadMock(FileDownloadRequest(fileNumber, version, extension), sourcePath)
{
}

FileDownloadMock::~FileDownloadMock()
{
    FileDownload::removeQAMock(this);
}

bool FileDownloadMock::matches(const FileDownloadRequest& request) const
{
    return request.fileNumber() == request_.fileNumber() && request.version == request_.version
        && request.extension == request_.extension;
}

FileDownload::Result FileDownloadMock::download(const QString& path)
{
    ++count_;
    if (result_ != FileDownload::success)
        return result_;
    if (!source_)
        return FileDownload::cannotLoadData;
    if (!source_->isOpen())
        source_->open(QIODevice::ReadOnly);
    QFile target(path);
    FileDownload::Result result = FileDownload::minus7;
    if (openTarget(target)) {
        result = FileDownload::success;
        while (!source_->atEnd()) {
            const QByteArray chunk = source_->read(kMockCopyChunk);
            if (chunk.isEmpty())
                break;
            if (target.write(chunk) != chunk.size()) {
                result = FileDownload::minus7;
                break;
            }
        }
        target.close();
    }
    source_->close();
    return result;
}

} // namespace BV::client
