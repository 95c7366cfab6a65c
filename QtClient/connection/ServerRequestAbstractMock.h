#pragma once

// A test double that answers server requests in QA mode instead of the network. Each one
// registers itself with the server connection while it lives; the daemon makes none.

#include "core/transport/BoosterRecords.h"

#include <QByteArray>
#include <QObject>

#include <utility>

namespace BV {

class ServerRequestAbstractMock : public QObject {
    Q_OBJECT

public:
    using RequestPair = std::pair<BoosterRequest, QByteArray>;

    ServerRequestAbstractMock();
    ~ServerRequestAbstractMock() override;

    // Counts the answer and writes it to the debug output.
    virtual void logRequest(const RequestPair& request, const QByteArray& answer);
    // True when this mock answers the request (record and body).
    virtual bool matches(const RequestPair& request) const = 0;
    // The bytes to return, framed as the upstream would send them.
    virtual QByteArray answer(const RequestPair& request) = 0;

    QByteArray sendRequest(const RequestPair& request);
    unsigned int answeredCount() const { return answered_; }

private:
    unsigned int answered_ = 0;
};

} // namespace BV
