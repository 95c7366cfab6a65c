#include "QtClient/connection/FilesetPropertiesDownload.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/net/SocketMan.h"
#include "core/net/SslSocket.h"
#include "core/transport/GPBUtilities.h"
#include "core/transport/RequestCodes.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace BV::client {

namespace {

// The reply list is read in pieces of this size, never beyond the cap.
constexpr qint64 kReadChunk = 512 * 1024;
constexpr qint64 kMaxReplyLength = 64 * 1024 * 1024;

QByteArray serialised(const gpb_server::FilesetPropertiesList& list)
{
    std::string bytes;
    if (!list.IsInitialized() || !list.SerializePartialToString(&bytes)) {
        static const char* const text = "Unable to serialise fileset properties download request";
        DLOG(FATAL, text);
        throw std::runtime_error(text);
    }
    return QByteArray::fromStdString(bytes);
}

} // namespace

BoosterRequest& operator<<(BoosterRequest& record, const gpb_server::FilesetPropertiesList& list)
{
    record.requestType = BR_REQUEST_GET_FS_PROPERTIES_LIST;
    record.platform = clientPlatformTypeFromSystemVersion();
    record.kind = kRequestKindProperties;
    record.word4 = quint32(list.ByteSizeLong());
    return record;
}

QString toArg(FilesetPropertiesDownload::Result result)
{
    switch (result) {
    case FilesetPropertiesDownload::undefined:
        return QStringLiteral("undefined");
    case FilesetPropertiesDownload::success:
        return QStringLiteral("success");
    case FilesetPropertiesDownload::askAgain:
        return QStringLiteral("askAgain");
    case FilesetPropertiesDownload::notFoundYet:
        return QStringLiteral("notFoundYet");
    case FilesetPropertiesDownload::notFound:
        return QStringLiteral("notFound");
    case FilesetPropertiesDownload::commsError:
        return QStringLiteral("commsError");
    }
    return QString();
}

FilesetPropertiesDownload::FilesetPropertiesDownload(const gpb_server::FilesetPropertiesList& list,
                                                     Connector& connector)
    : connector_(connector)
    , request_(std::make_unique<Request>())
{
    request_->body = serialised(list);
    request_->record << list;
}

FilesetPropertiesDownload::~FilesetPropertiesDownload() = default;

FilesetPropertiesDownload::Result FilesetPropertiesDownload::attempt()
{
    const SslSocketPtr socket = connector_.socket(destination_);
    if (!socket)
        return commsError;
    DLOG(DEBUG, "Attempting fileset properties download: server=%1", socket->getTransportAddrString());
    Attempt attempt(*this, *socket);
    return attempt();
}

std::unique_ptr<gpb_server::FilesetPropertiesList> FilesetPropertiesDownload::response()
{
    return std::move(request_->reply);
}

FilesetPropertiesDownload::Attempt::Attempt(FilesetPropertiesDownload& download, SslSocket& socket)
    : download_(download)
    , request_(*download.request_)
    , socket_(socket)
    , reply_(download.request_->record)
{
}

FilesetPropertiesDownload::Result FilesetPropertiesDownload::Attempt::operator()()
{
    result_ = submitRequest() && readReply() ? analyseReply() : commsError;
    return result_;
}

bool FilesetPropertiesDownload::Attempt::submitRequest()
{
    if (socket_.write(request_.record) == -1)
        return false;
    const qint64 length = request_.body.size();
    return length == 0 || socket_.writeRawData(request_.body.constData(), length) == length;
}

bool FilesetPropertiesDownload::Attempt::readReply()
{
    if (socket_.read(reply_) != BoosterReply::v2Size_)
        return false;
    const qint64 length = qint32(reply_.dataLengthLow);
    if (length < 0 || length > kMaxReplyLength)
        return false;
    // Grows with the bytes that arrive, so a false length allocates nothing in advance.
    QByteArray body;
    while (body.size() < length) {
        const qint64 chunk = std::min(kReadChunk, length - body.size());
        const qsizetype start = body.size();
        body.resize(start + chunk);
        if (socket_.readRawData(body.data() + start, chunk) != chunk)
            return false;
    }
    auto parsed = std::make_unique<gpb_server::FilesetPropertiesList>();
    if (!GPBUtilities::parseMessage(*parsed, body))
        return false;
    request_.reply = std::move(parsed);
    return true;
}

FilesetPropertiesDownload::Result FilesetPropertiesDownload::Attempt::analyseReply() const
{
    const gpb_server::FilesetPropertiesList& list = *request_.reply;
    if (list.fs_property_size() == 0)
        return notFoundYet;
    for (const gpb_server::FilesetProperty& entry : list.fs_property()) {
        if (entry.found())
            continue;
        const bool askAgainLater = entry.has_askagainlater() && entry.askagainlater();
        const bool definitelyNotFound = entry.has_askagainlater() && !entry.askagainlater();
        DLOG(TRACE, "FilesetPropertiesDownload: properties not found - id=%1 askAgain=%2, definitelyNotFound=%3",
             entry.id(), askAgainLater, definitelyNotFound);
        if (askAgainLater)
            return askAgain;
        return definitelyNotFound ? notFound : notFoundYet;
    }
    return success;
}

} // namespace BV::client
