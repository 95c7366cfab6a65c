#pragma once

// The management server's legacy request protocol for tests: TLS on 127.0.0.1, a free port, a
// thread of its own. It presents the localhost server certificate (server role) or one under the
// CA for clients that names the serving nodes' host name (booster role), and requires a client
// certificate under the CA for clients. It reads each 32-byte request record and its body,
// records them with the client's certificate, and answers from a script per request code.
//
//     bvtest::FakeManagementServer server(certificates);
//     ASSERT_TRUE(server.start());
//     prefs.primaryPort = server.settingsPort();
//     server.script(BV::BR_SERVER_SEND_TICKLE, { FakeManagementServer::Answer::send(FakeManagementServer::framed(response)) });
//     ... server.requests() ...

#include "core/transport/BoosterRecords.h"
#include "core/transport/ServerWorkItemNetwork.h"
#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace google::protobuf {
class Message;
}

namespace bvtest {

class FakeManagementServer {
public:
    enum class Role { Server, Booster };

    enum class Fault {
        None,
        // Closes the connection as soon as the record has arrived, body unread.
        CloseAfterRecord,
        // Reads nothing after the record: a large body then fails to write.
        StopReading,
    };

    // One scripted answer: after the delay the bytes are sent (short or wrong bytes make short
    // or wrong replies); then the connection is closed when asked.
    struct Answer {
        QByteArray bytes;
        // Sent after the bytes, one after another: a large answer goes out without being joined.
        QList<QByteArray> pieces;
        int delayMs = 0;
        Fault fault = Fault::None;
        bool closeAfter = false;
        // A throttled stream: the bytes go out in pieces of this size, one per chunkDelayMs.
        qint64 chunkBytes = 0;
        int chunkDelayMs = 0;

        static Answer send(const QByteArray& bytes, int delayMs = 0)
        {
            Answer answer;
            answer.bytes = bytes;
            answer.delayMs = delayMs;
            return answer;
        }
        static Answer withFault(Fault fault)
        {
            Answer answer;
            answer.fault = fault;
            return answer;
        }
    };

    struct Request {
        BoosterRequest record;
        QByteArray recordBytes;
        QByteArray body;
        QSslCertificate clientCertificate;
        // Counts accepted connections from 1; 0 for a request that came without one.
        int connection = 0;
    };

    using Handler = std::function<Answer(const Request&)>;

    // One answer to a whole-fileset request ("dLAF"), built from the request's entries and the
    // served forks: the version-2 reply record, then every entry's bytes from its offset in list
    // order. A fork that is not served makes the status -1 (fork letter in byte 18, file id in
    // bytes 20-23).
    struct FilesetAnswer {
        enum class Fault {
            None,
            // The last byte of the fork's bytes is changed.
            WrongCrc,
            // The stream ends after cutAfter data bytes and the connection closes.
            ShortData,
            // The connection closes without a reply.
            NoReply,
        };
        // 0 serves the bytes; another value is answered as it is, without data.
        qint16 status = 0;
        // For status -1: the fork reported missing.
        quint32 missingFile = 0;
        char missingFork = 'D';
        Fault fault = Fault::None;
        quint32 faultFile = 0;
        char faultFork = 'D';
        qint64 cutAfter = 0;
        qint64 chunkBytes = 0;
        int chunkDelayMs = 0;
        int delayMs = 0;
    };
    // The byte length of the body that follows a record.
    using BodyLength = std::function<qint64(const BoosterRequest&)>;

    explicit FakeManagementServer(TestCertificates& certificates, Role role = Role::Server);
    ~FakeManagementServer();

    FakeManagementServer(const FakeManagementServer&) = delete;
    FakeManagementServer& operator=(const FakeManagementServer&) = delete;

    // Listens on 127.0.0.1 on the port, or on a free one for 0.
    bool start(quint16 port = 0);
    void stop();

    Role role() const;
    quint16 port() const;
    // The port the settings name for this peer: primaryPort is 2 below the server's port, a
    // booster's port 1 below its own.
    qint32 settingsPort() const;

    // The answers for a code, one per request in turn; the last one repeats.
    void script(quint32 code, const QList<Answer>& answers);
    // Answers the requests whose code has no script; without one they are answered by closing.
    void setHandler(Handler handler);
    void setBodyLength(BodyLength length);
    // The largest request body read.
    static constexpr qint64 kMaxBodyBytes = 64LL << 20;
    // The answer bytes a request record and its body (as one piece, the way the bus carries it)
    // get from the scripts and the handler, without delays or connection faults; the request is
    // recorded with connection 0. None for a cut or oversized request, or one answered by a
    // connection fault.
    std::optional<QByteArray> answerWithoutConnection(const QByteArray& request);
    // While set, every new connection is dropped before the handshake.
    void setRefusing(bool refusing);

    std::vector<Request> requests() const;
    int requestCount() const;
    int requestCount(quint32 code) const;
    int connectionCount() const;
    // Body bytes received on connections that stopped reading are not counted.
    qint64 bodyBytesReceived() const;

    // The bytes served for a fork ('D' or 'R') of a file.
    void serveFork(quint32 fileId, char fork, const QByteArray& bytes);
    // The answers of "dLAF" requests without a script, one per request in turn; the last repeats.
    void scriptFilesetDownloads(const QList<FilesetAnswer>& answers);
    // The same for the "dLAF" requests that list the file, with a turn of their own; they come
    // before the answers above.
    void scriptFilesetDownloadsOf(quint32 fileId, const QList<FilesetAnswer>& answers);
    // The entries of a recorded "dLAF" request, in host order.
    static std::vector<BV::ServerWorkItemNetwork> entriesOf(const Request& request);

    // The certificate the client must trust and the one the server presents.
    const CertFiles& serverCertificate() const;

    // The body length the daemon implies for a record: word 6 for the protobuf requests, word 4
    // for "FSpt", 48 bytes per entry for "dLAF", none for the others.
    static qint64 defaultBodyLength(const BoosterRequest& record);

    // Answer bytes: a framed protobuf message, a reply record and its data, a server reply and
    // its data.
    static QByteArray framed(const google::protobuf::Message& message);
    static QByteArray reply(const BoosterReply& record, const QByteArray& data = {});
    static QByteArray serverReplyBytes(const serverReply& record, const QByteArray& data = {});
    static QByteArray recordBytes(const BoosterRequest& record);
    // The answer to "dlFI" or "gFIN": a version-2 reply record of the code with the status, the
    // CRC and the data length (the data's size, or announced when it is not negative), then the
    // data. Fewer bytes than announced make a short transfer.
    static QByteArray fileReply(quint32 code, qint16 status, const QByteArray& data = {}, quint32 crc = 0,
                                qint64 announced = -1);
    // The answer to "FSpt": a version-2 reply record announcing the serialised message in bytes
    // 12-15, then the message.
    static QByteArray messageReply(quint32 code, const google::protobuf::Message& message);

private:
    class Core;
    std::unique_ptr<Core> m_core;
};

} // namespace bvtest
