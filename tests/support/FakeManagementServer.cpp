#include "tests/support/FakeManagementServer.h"

#include "core/transport/RequestCodes.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/ServerThread.h"

#include <QBuffer>
#include <QDataStream>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <google/protobuf/message.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <utility>

namespace bvtest {

namespace {

// Small enough that a peer that stops reading soon fills the transport's buffers.
constexpr qint64 kSocketReadBuffer = 256 * 1024;
// Larger answers go out a piece at a time as the socket drains: the TLS layer encrypts all it is
// given before the first byte leaves, into a buffer that grows by copying.
constexpr qint64 kStreamPieceBytes = 1024 * 1024;

// The answer with its pieces joined to its bytes.
FakeManagementServer::Answer wholeAnswer(FakeManagementServer::Answer answer)
{
    for (const QByteArray& piece : std::exchange(answer.pieces, {}))
        answer.bytes += piece;
    return answer;
}

CertFiles certificateFor(TestCertificates& certificates, FakeManagementServer::Role role)
{
    return role == FakeManagementServer::Role::Server ? certificates.localhostServer() : certificates.boosterServer();
}

} // namespace

// Lives on the server's thread from start() to stop().
class FakeManagementServer::Core : public ServerThreadCore {
public:
    Core(TestCertificates& certificates, Role role)
        : ServerThreadCore(QStringLiteral("FakeManagementServer"))
        , m_role(role)
        , m_certificate(certificateFor(certificates, role))
    {
        m_chain = QSslCertificate::fromData(m_certificate.chainPem(), QSsl::Pem);
        m_key = privateKeyOf(m_certificate);
        m_clientCa = certificateOf(certificates.clientCa()->files);
    }

    ~Core() override { stop(); }

    bool start(quint16 port)
    {
        return startOnThread([this, port] { return listen(port); });
    }

    void stop()
    {
        stopOnThread([this] { shutDown(); });
    }

    // The answer of a request that came another way than the TLS port (recorded with
    // connection 0).
    Answer answerWithoutConnection(const Request& request) { return answerFor(request, true); }

    Role m_role;
    CertFiles m_certificate;
    mutable QMutex m_mutex;
    std::map<quint32, QList<Answer>> m_scripts;
    std::map<quint32, int> m_served;
    Handler m_handler;
    BodyLength m_bodyLength = &FakeManagementServer::defaultBodyLength;
    std::vector<Request> m_requests;
    std::atomic<bool> m_refusing { false };
    std::atomic<int> m_connectionCount { 0 };
    std::atomic<qint64> m_bodyBytes { 0 };
    std::map<std::pair<quint32, char>, QByteArray> m_forks;
    QList<FilesetAnswer> m_filesetAnswers;
    int m_filesetServed = 0;
    std::map<quint32, QList<FilesetAnswer>> m_fileAnswers;
    std::map<quint32, int> m_fileServed;

private:
    struct Connection {
        int number = 0;
        QByteArray buffer;
        bool haveRecord = false;
        BoosterRequest record;
        QByteArray recordBytes;
        qint64 bodyLength = 0;
        bool stopped = false;
        bool answering = false;
    };

    bool listen(quint16 port)
    {
        m_server = new QSslServer(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setLocalCertificateChain(m_chain);
        configuration.setPrivateKey(m_key);
        configuration.setCaCertificates({ m_clientCa });
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_server->setSslConfiguration(configuration);
        QObject::connect(m_server, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket* socket) {
            const int number = ++m_connectionCount;
            if (m_refusing.load()) {
                socket->abort();
                return;
            }
            socket->setReadBufferSize(kSocketReadBuffer);
            m_connections[socket].number = number;
            QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] { receive(socket); });
            QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                m_connections.erase(socket);
                socket->deleteLater();
            });
        });
        QObject::connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (m_server->hasPendingConnections())
                m_server->nextPendingConnection();
        });
        return listenOnLoopback(m_server, port);
    }

    void shutDown()
    {
        const std::map<QSslSocket*, Connection> open = std::exchange(m_connections, {});
        for (const auto& [socket, connection] : open) {
            dropConnection(socket);
        }
        delete m_server;
        m_server = nullptr;
    }

    void receive(QSslSocket* socket)
    {
        const auto found = m_connections.find(socket);
        if (found == m_connections.end())
            return;
        Connection& connection = found->second;
        if (connection.stopped || connection.answering)
            return;
        connection.buffer.append(socket->readAll());
        if (!connection.haveRecord) {
            if (connection.buffer.size() < BoosterRequest::kSize)
                return;
            connection.recordBytes = connection.buffer.left(BoosterRequest::kSize);
            connection.buffer.remove(0, BoosterRequest::kSize);
            QBuffer device(&connection.recordBytes);
            device.open(QIODevice::ReadOnly);
            QDataStream stream(&device);
            connection.record.fromStream(stream);
            connection.haveRecord = true;
            BodyLength length;
            {
                QMutexLocker locker(&m_mutex);
                length = m_bodyLength;
            }
            connection.bodyLength = length(connection.record);
            const Answer answer = peekAnswer(connection.record.requestType);
            if (answer.fault == Fault::CloseAfterRecord) {
                takeAnswer(connection, socket, {});
                socket->disconnectFromHost();
                return;
            }
            if (answer.fault == Fault::StopReading) {
                connection.stopped = true;
                takeAnswer(connection, socket, {});
                return;
            }
        }
        if (connection.buffer.size() < connection.bodyLength)
            return;
        const QByteArray body = connection.buffer.left(connection.bodyLength);
        connection.buffer.remove(0, connection.bodyLength);
        m_bodyBytes += body.size();
        const Answer answer = takeAnswer(connection, socket, body);
        connection.haveRecord = false;
        connection.answering = true;
        const QPointer<QSslSocket> guard(socket);
        const auto send = [this, guard, answer] {
            if (!guard || !m_connections.contains(guard.data()))
                return;
            if (answer.chunkBytes > 0) {
                writeThrottled(guard, wholeAnswer(answer), 0);
                return;
            }
            writeStreamed(guard, answer, 0, 0);
        };
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, this, send);
        else
            send();
    }

    // The answer the next request of the code gets, without counting it.
    Answer peekAnswer(quint32 code) const
    {
        QMutexLocker locker(&m_mutex);
        const auto script = m_scripts.find(code);
        if (script == m_scripts.end() || script->second.isEmpty())
            return {};
        const auto served = m_served.find(code);
        const int index = served == m_served.end() ? 0 : served->second;
        return script->second.value(std::min<qsizetype>(index, script->second.size() - 1));
    }

    // Records the request and returns its answer.
    Answer takeAnswer(const Connection& connection, QSslSocket* socket, const QByteArray& body)
    {
        return answerFor(Request { connection.record, connection.recordBytes, body, socket->peerCertificate(),
                                   connection.number },
                         true);
    }

    // The request's answer, from the script of its code or the handler; recorded when asked.
    Answer answerFor(const Request& request, bool record)
    {
        Handler handler;
        Answer answer;
        bool scripted = false;
        {
            QMutexLocker locker(&m_mutex);
            if (record)
                m_requests.push_back(request);
            const quint32 code = request.record.requestType;
            const auto script = m_scripts.find(code);
            int fileTurn = 0;
            if (script != m_scripts.end() && !script->second.isEmpty()) {
                const int index = m_served[code]++;
                answer = script->second.value(std::min<qsizetype>(index, script->second.size() - 1));
                scripted = true;
            } else if (const QList<FilesetAnswer>* ofFile = code == BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES
                               ? fileAnswersFor(request, fileTurn)
                               : nullptr) {
                answer = filesetAnswer(request, ofFile->value(std::min<qsizetype>(fileTurn, ofFile->size() - 1)));
                scripted = true;
            } else if (code == BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES && !m_filesetAnswers.isEmpty()) {
                const int index = m_filesetServed++;
                answer = filesetAnswer(request, m_filesetAnswers.value(
                                                    std::min<qsizetype>(index, m_filesetAnswers.size() - 1)));
                scripted = true;
            } else {
                handler = m_handler;
            }
        }
        if (!scripted) {
            if (handler)
                answer = handler(request);
            else
                answer.closeAfter = true;
        }
        return answer;
    }

    // The answers of the first listed file that has its own, and the turn taken (index); null
    // when none has. The caller holds m_mutex.
    const QList<FilesetAnswer>* fileAnswersFor(const Request& request, int& index)
    {
        for (const BV::ServerWorkItemNetwork& entry : entriesOf(request)) {
            const auto answers = m_fileAnswers.find(entry.fileNum);
            if (answers != m_fileAnswers.end() && !answers->second.isEmpty()) {
                index = m_fileServed[entry.fileNum]++;
                return &answers->second;
            }
        }
        return nullptr;
    }

    // The caller holds m_mutex.
    Answer filesetAnswer(const Request& request, const FilesetAnswer& script) const
    {
        const std::vector<BV::ServerWorkItemNetwork> entries = entriesOf(request);
        BoosterReply record(BoosterReply::REPLY_V2);
        record.requestType = BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES;
        record.one = 1;
        record.status = script.status;
        if (script.status == -1) {
            record.platform = quint8(script.missingFork);
            record.dataLengthHigh = script.missingFile;
        }
        // The forks' bytes, shared with the served copies: a large answer is not copied whole.
        QList<QByteArray> pieces;
        qint64 dataBytes = 0;
        if (script.status == 0) {
            for (const BV::ServerWorkItemNetwork& entry : entries) {
                const auto fork = m_forks.find({ entry.fileNum, char(entry.fork) });
                if (fork == m_forks.end()) {
                    record.status = -1;
                    record.platform = quint8(entry.fork);
                    record.dataLengthHigh = entry.fileNum;
                    pieces.clear();
                    dataBytes = 0;
                    break;
                }
                QByteArray piece = fork->second.mid(entry.fileOffset, entry.fileSize - entry.fileOffset);
                if (script.fault == FilesetAnswer::Fault::WrongCrc && entry.fileNum == script.faultFile
                    && char(entry.fork) == script.faultFork && !piece.isEmpty())
                    piece.back() = char(piece.back() ^ 0x5a);
                dataBytes += piece.size();
                pieces.append(piece);
            }
            record.setDataLength(quint64(dataBytes));
        }
        Answer answer;
        if (script.fault == FilesetAnswer::Fault::NoReply) {
            answer.closeAfter = true;
            answer.delayMs = script.delayMs;
            return answer;
        }
        if (script.fault == FilesetAnswer::Fault::ShortData && record.status == 0) {
            qint64 left = std::max<qint64>(script.cutAfter, 0);
            qsizetype kept = 0;
            for (; kept < pieces.size() && left > 0; ++kept) {
                pieces[kept].truncate(std::min<qint64>(left, pieces[kept].size()));
                left -= pieces[kept].size();
            }
            pieces.resize(kept);
            answer.closeAfter = true;
        }
        answer.bytes = reply(record);
        answer.pieces = pieces;
        answer.chunkBytes = script.chunkBytes;
        answer.chunkDelayMs = script.chunkDelayMs;
        answer.delayMs = script.delayMs;
        return answer;
    }

    // Writes the bytes from offset in pieces, one per delay, then finishes the answer.
    void writeThrottled(const QPointer<QSslSocket>& socket, const Answer& answer, qint64 offset)
    {
        if (!socket || !m_connections.contains(socket.data()))
            return;
        if (offset < answer.bytes.size()) {
            socket->write(answer.bytes.constData() + offset, std::min(answer.chunkBytes, answer.bytes.size() - offset));
            QTimer::singleShot(answer.chunkDelayMs, this, [this, socket, answer, offset] {
                writeThrottled(socket, answer, offset + answer.chunkBytes);
            });
            return;
        }
        finishAnswer(socket, answer);
    }

    // The answer's bytes and then its pieces from the given place on, written while the socket
    // holds less than kStreamPieceBytes and resumed as it drains; then the answer is finished.
    void writeStreamed(const QPointer<QSslSocket>& socket, const Answer& answer, qsizetype segment, qint64 offset)
    {
        if (!socket || !m_connections.contains(socket.data()))
            return;
        const qsizetype segments = answer.pieces.size() + 1;
        while (segment < segments && socket->bytesToWrite() + socket->encryptedBytesToWrite() < kStreamPieceBytes) {
            const QByteArray& bytes = segment == 0 ? answer.bytes : answer.pieces.at(segment - 1);
            const qint64 length = std::min(kStreamPieceBytes, bytes.size() - offset);
            if (length > 0)
                socket->write(bytes.constData() + offset, length);
            offset += std::max<qint64>(length, 0);
            if (offset >= bytes.size()) {
                ++segment;
                offset = 0;
            }
        }
        if (segment >= segments) {
            finishAnswer(socket, answer);
            return;
        }
        auto drained = std::make_shared<QMetaObject::Connection>();
        *drained = QObject::connect(socket, &QSslSocket::encryptedBytesWritten, this,
                                    [this, socket, answer, segment, offset, drained] {
                                        QObject::disconnect(*drained);
                                        writeStreamed(socket, answer, segment, offset);
                                    });
    }

    void finishAnswer(const QPointer<QSslSocket>& guard, const Answer& answer)
    {
        if (answer.closeAfter) {
            guard->disconnectFromHost();
            return;
        }
        m_connections[guard.data()].answering = false;
        // Requests that came while the answer waited.
        if (guard->bytesAvailable() > 0 || !m_connections[guard.data()].buffer.isEmpty())
            receive(guard.data());
    }

    QSslServer* m_server = nullptr;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    QSslCertificate m_clientCa;
    std::map<QSslSocket*, Connection> m_connections;
};

FakeManagementServer::FakeManagementServer(TestCertificates& certificates, Role role)
    : m_core(std::make_unique<Core>(certificates, role))
{
}

FakeManagementServer::~FakeManagementServer() = default;

bool FakeManagementServer::start(quint16 port)
{
    return m_core->start(port);
}

void FakeManagementServer::stop()
{
    m_core->stop();
}

FakeManagementServer::Role FakeManagementServer::role() const
{
    return m_core->m_role;
}

quint16 FakeManagementServer::port() const
{
    return m_core->port();
}

qint32 FakeManagementServer::settingsPort() const
{
    return qint32(port()) - (role() == Role::Server ? 2 : 1);
}

void FakeManagementServer::script(quint32 code, const QList<Answer>& answers)
{
    QMutexLocker locker(&m_core->m_mutex);
    m_core->m_scripts[code] = answers;
    m_core->m_served[code] = 0;
}

void FakeManagementServer::setHandler(Handler handler)
{
    QMutexLocker locker(&m_core->m_mutex);
    m_core->m_handler = std::move(handler);
}

void FakeManagementServer::setBodyLength(BodyLength length)
{
    QMutexLocker locker(&m_core->m_mutex);
    m_core->m_bodyLength = length ? std::move(length) : BodyLength(&FakeManagementServer::defaultBodyLength);
}

std::optional<QByteArray> FakeManagementServer::answerWithoutConnection(const QByteArray& request)
{
    if (request.size() < BoosterRequest::kSize)
        return std::nullopt;
    Request parsed;
    parsed.recordBytes = request.left(BoosterRequest::kSize);
    QByteArray recordBytes = parsed.recordBytes;
    QBuffer device(&recordBytes);
    device.open(QIODevice::ReadOnly);
    QDataStream stream(&device);
    parsed.record.fromStream(stream);
    BodyLength length;
    {
        QMutexLocker locker(&m_core->m_mutex);
        length = m_core->m_bodyLength;
    }
    const qint64 bodyLength = length(parsed.record);
    if (bodyLength < 0 || bodyLength > kMaxBodyBytes || request.size() - BoosterRequest::kSize < bodyLength)
        return std::nullopt;
    parsed.body = request.mid(BoosterRequest::kSize, bodyLength);
    const Answer answer = m_core->answerWithoutConnection(parsed);
    if (answer.fault != Fault::None || (answer.bytes.isEmpty() && answer.pieces.isEmpty() && answer.closeAfter))
        return std::nullopt;
    return wholeAnswer(answer).bytes;
}

void FakeManagementServer::setRefusing(bool refusing)
{
    m_core->m_refusing.store(refusing);
}

std::vector<FakeManagementServer::Request> FakeManagementServer::requests() const
{
    QMutexLocker locker(&m_core->m_mutex);
    return m_core->m_requests;
}

int FakeManagementServer::requestCount() const
{
    QMutexLocker locker(&m_core->m_mutex);
    return int(m_core->m_requests.size());
}

int FakeManagementServer::requestCount(quint32 code) const
{
    QMutexLocker locker(&m_core->m_mutex);
    int count = 0;
    for (const Request& request : m_core->m_requests)
        count += request.record.requestType == code ? 1 : 0;
    return count;
}

int FakeManagementServer::connectionCount() const
{
    return m_core->m_connectionCount.load();
}

qint64 FakeManagementServer::bodyBytesReceived() const
{
    return m_core->m_bodyBytes.load();
}

void FakeManagementServer::serveFork(quint32 fileId, char fork, const QByteArray& bytes)
{
    QMutexLocker locker(&m_core->m_mutex);
    m_core->m_forks[{ fileId, fork }] = bytes;
}

void FakeManagementServer::scriptFilesetDownloads(const QList<FilesetAnswer>& answers)
{
    QMutexLocker locker(&m_core->m_mutex);
    m_core->m_filesetAnswers = answers;
    m_core->m_filesetServed = 0;
}

void FakeManagementServer::scriptFilesetDownloadsOf(quint32 fileId, const QList<FilesetAnswer>& answers)
{
    QMutexLocker locker(&m_core->m_mutex);
    m_core->m_fileAnswers[fileId] = answers;
    m_core->m_fileServed[fileId] = 0;
}

std::vector<BV::ServerWorkItemNetwork> FakeManagementServer::entriesOf(const Request& request)
{
    std::vector<BV::ServerWorkItemNetwork> entries;
    for (qsizetype offset = 0; offset + BV::ServerWorkItemNetwork::kSize <= request.body.size();
         offset += BV::ServerWorkItemNetwork::kSize)
        entries.push_back(BV::ServerWorkItemNetwork::fromWireBytes(request.body.constData() + offset));
    return entries;
}

const CertFiles& FakeManagementServer::serverCertificate() const
{
    return m_core->m_certificate;
}

qint64 FakeManagementServer::defaultBodyLength(const BoosterRequest& record)
{
    switch (record.requestType) {
    case BV::BR_SERVER_LOGON_2:
    case BV::BR_SERVER_IMAGING_LOGON:
    case BV::BR_SERVER_SEND_TICKLE:
    case BV::BR_SERVER_GET_RESTRICTIONS:
    case BV::BR_SERVER_SEND_IDENTITY:
    case BV::BR_SERVER_SEND_FULL_STATUS_2:
    case BV::BR_SERVER_SEND_FS_STATUS:
        return record.word6;
    case BV::BR_REQUEST_GET_FS_PROPERTIES_LIST:
        return record.word4;
    case BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES:
        return qint64(record.word4) * 48;
    default:
        return 0;
    }
}

QByteArray FakeManagementServer::framed(const google::protobuf::Message& message)
{
    const std::string body = message.SerializePartialAsString();
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), bytes.data());
    bytes.append(body.data(), qsizetype(body.size()));
    return bytes;
}

QByteArray FakeManagementServer::reply(const BoosterReply& record, const QByteArray& data)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    record.toStream(stream);
    return bytes + data;
}

QByteArray FakeManagementServer::serverReplyBytes(const serverReply& record, const QByteArray& data)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << record;
    return bytes + data;
}

QByteArray FakeManagementServer::fileReply(quint32 code, qint16 status, const QByteArray& data, quint32 crc,
                                           qint64 announced)
{
    BoosterReply record(BoosterReply::REPLY_V2);
    record.requestType = code;
    record.one = 1;
    record.status = status;
    record.crc = crc;
    record.setDataLength(quint64(announced < 0 ? data.size() : announced));
    return reply(record, data);
}

QByteArray FakeManagementServer::messageReply(quint32 code, const google::protobuf::Message& message)
{
    const QByteArray body = QByteArray::fromStdString(message.SerializePartialAsString());
    BoosterReply record(BoosterReply::REPLY_V2);
    record.requestType = code;
    record.one = 1;
    record.dataLengthLow = quint32(body.size());
    return reply(record, body);
}

QByteArray FakeManagementServer::recordBytes(const BoosterRequest& record)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    record.toStream(stream);
    return bytes;
}

} // namespace bvtest
