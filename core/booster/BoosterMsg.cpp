#include "core/booster/BoosterMsg.h"

#include "core/foundation/FourCharCode.h"
#include "core/foundation/Qstr.h"

#include <numeric>

namespace BV {

std::atomic<quint64> BoosterMsg::lastId_ { 0 };

BoosterRequestIn::BoosterRequestIn(qint32 msgSvcId, quint64 socketId, QHostAddress&& peerAddress)
    : reqId(BoosterMsg::nextId())
    , msgSvcId(msgSvcId)
    , socketId(socketId)
    , peerAddress(std::move(peerAddress))
    , replyMsgSvcId(msgSvcId)
    , replyReqId(reqId)
    , arrivalTime(QDateTime::currentDateTimeUtc())
{
}

QString BoosterRequestIn::requestInfo() const
{
    return qstr("msgSvcId=%1 socketId=%2 reqId=%3 reqType=%4(%5)", msgSvcId, socketId, reqId, reqType(),
                convert4CharToString(reqType()));
}

void BoosterContentContainer::addContent(QByteArray bytes)
{
    m_writers.push_back(std::make_unique<BoosterWriterFromByteArray>(std::move(bytes)));
}

void BoosterContentContainer::addContentWriter(std::unique_ptr<BoosterWriter> writer)
{
    m_writers.push_back(std::move(writer));
}

void BoosterContentContainer::contentWriters(BoosterWriterQueue queue)
{
    m_writers = std::move(queue);
}

BoosterWriterQueue BoosterContentContainer::releaseContentWriters()
{
    BoosterWriterQueue released;
    released.swap(m_writers);
    return released;
}

quint64 BoosterContentContainer::contentSize() const
{
    return std::accumulate(m_writers.cbegin(), m_writers.cend(), quint64 { 0 },
                           [](quint64 sum, const std::unique_ptr<BoosterWriter>& writer) {
                               return sum + writer->totalSize();
                           });
}

BoosterRequestOut::BoosterRequestOut(quint64 socketId)
    : socketId(socketId)
{
}

BoosterRequestOut::BoosterRequestOut(const BoosterRequestIn& request)
    : BoosterRequest(request.header)
    , socketId(request.socketId)
{
    if (!request.payload.isEmpty())
        addContent(request.payload);
}

} // namespace BV
