#include "QtClient/connection/ServerRequestAbstractMock.h"

#include "QtClient/connection/ServerConnection.h"
#include "core/foundation/FourCharCode.h"

#include <QDebug>

namespace BV {

ServerRequestAbstractMock::ServerRequestAbstractMock()
{
    ServerConnection::addQAMock(this);
}

ServerRequestAbstractMock::~ServerRequestAbstractMock()
{
    ServerConnection::removeQAMock(this);
}

void ServerRequestAbstractMock::logRequest(const RequestPair& request, const QByteArray& answer)
{
    ++answered_;
    qDebug() << "Found QA mock for request" << convert4CharToString(request.first.requestType)
             << ". Returning mocked answer with length =" << answer.size();
}

QByteArray ServerRequestAbstractMock::sendRequest(const RequestPair& request)
{
    const QByteArray bytes = answer(request);
    logRequest(request, bytes);
    return bytes;
}

} // namespace BV
