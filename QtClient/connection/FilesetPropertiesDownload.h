#pragma once

// One "FSpt" exchange with the current upstream: the list of revisions goes out, the same list
// comes back with each entry's found, askAgainLater and plist_data set by the upstream.

#include "QtClient/connection/Connector.h"
#include "QtClient/connection/RequestRouting.h"
#include "core/transport/BoosterRecords.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace gpb_server {
class FilesetPropertiesList;
} // namespace gpb_server

namespace BV {

class SslSocket;

namespace client {

// The "FSpt" record: kind 'P', word 4 the serialised list's length.
BoosterRequest& operator<<(BoosterRequest& record, const gpb_server::FilesetPropertiesList& list);

class FilesetPropertiesDownload {
public:
    enum Result : int {
        undefined = 0,
        // Every entry of the reply is found.
        success = 1,
        // The first entry not found asks to be asked again later.
        askAgain = 2,
        // The first entry not found says nothing more, or the reply list is empty.
        notFoundYet = 3,
        // The first entry not found is definitely not found.
        notFound = 4,
        commsError = 5,
    };

    // What one download sends and receives.
    struct Request {
        BoosterRequest record;
        QByteArray body;
        std::unique_ptr<gpb_server::FilesetPropertiesList> reply;
    };

    // One try on one socket.
    class Attempt {
    public:
        Attempt(FilesetPropertiesDownload& download, SslSocket& socket);
        Result operator()();

    private:
        bool submitRequest();
        bool readReply();
        Result analyseReply() const;

        FilesetPropertiesDownload& download_;
        Request& request_;
        SslSocket& socket_;
        BoosterReply reply_;
        Result result_ = undefined;
    };

    // Builds the record and serialises the list; throws std::runtime_error when the list cannot
    // be serialised (a required field is missing).
    FilesetPropertiesDownload(const gpb_server::FilesetPropertiesList& list, Connector& connector);
    ~FilesetPropertiesDownload();

    FilesetPropertiesDownload(const FilesetPropertiesDownload&) = delete;
    FilesetPropertiesDownload& operator=(const FilesetPropertiesDownload&) = delete;

    // One exchange on a socket of its own to the current upstream.
    Result attempt();
    // The reply list of the last exchange that parsed, handed over; null when none.
    std::unique_ptr<gpb_server::FilesetPropertiesList> response();

    const Request& request() const { return *request_; }

private:
    RequestDestination destination_ = kDestinationCurrentUpstream;
    Connector& connector_;
    std::unique_ptr<Request> request_;
};

// The result's name; null for a value outside the enumeration.
QString toArg(FilesetPropertiesDownload::Result result);

} // namespace client

} // namespace BV
