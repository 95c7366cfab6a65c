#pragma once

// The server's side of the bus for tests, on a real nats-server: it holds an EC P-256 key, keeps
// the bucket "BrevaneServer" with its public key under "request_reply.public_key", answers the
// client's requests on "client.server.client_request" and "client.server.https_filesets.metadata"
// as the server does, sends encrypted commands to the client's own subjects, and records every
// message it gets.
//
// Normal mode: a request is decrypted with the ECDH secret of the fake's key and the client
// certificate's key ("Request-IV", "Auth-Tag") and answered encrypted with the request's
// "Reply-IV" and an "Auth-Tag" header. Signature mode (no vector headers): "Signature" is checked
// against the client certificate, "Origin-SerialNumber" against its serial, and the answer goes in
// the clear.

#include "tests/support/NatsServer.h"
#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

#include <nats/nats.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bvtest {

using HeaderMap = std::map<std::string, std::string>;

// Every header of a library message.
HeaderMap headersOf(natsMsg* message);

// A connection to the server with the certificate (the bus CA, its host name, no reconnection).
natsStatus connectToBus(const NatsServer& server, const CertFiles& certificate, natsConnection** connection);

class FakeBusServer {
public:
    enum class Answer {
        Reply,        // the reply function's answer
        Revoked,      // "Error-Status" "1"
        UnknownError, // "Error-Status" "2"
        Silent,       // no answer at all
    };

    struct Recorded {
        QByteArray subject;
        QByteArray data;      // as it arrived
        HeaderMap headers;
        bool encrypted = false; // it carried "Request-IV"
        bool verified = false;  // decrypted with a good tag, or signature and serial checked
        QByteArray plaintext;   // decrypted, or the data of a signed request
        QString error;          // why it was not verified
    };

    struct CommandResult {
        natsStatus status = NATS_OK;
        HeaderMap headers;
        QByteArray data;      // the answer as it arrived
        QByteArray plaintext; // decrypted with the command's "Reply-IV"
        QString error;        // empty when it decrypted
    };

    // No answer: the request is refused with "Error-Status" "2".
    using ReplyFunction = std::function<std::optional<QByteArray>(const QByteArray& subject, const QByteArray& plaintext)>;
    // The client certificate of a serial number ("Origin-SerialNumber"); null when unknown.
    using CertificateLookup = std::function<QSslCertificate(const QByteArray& serialNumber)>;
    // Requests larger than this are refused unread.
    static constexpr qint64 kMaxRequestBytes = 64LL << 20;

    // `connectAs` is the certificate the fake connects with; `clientCertificatePem` the client's
    // certificate that its requests are checked against; the bucket and the streams are made with
    // the replicas (as many as a cluster has nodes).
    FakeBusServer(const NatsServer& server, const CertFiles& connectAs, const QByteArray& clientCertificatePem,
                  int bucketReplicas = 1);
    ~FakeBusServer();
    FakeBusServer(const FakeBusServer&) = delete;
    FakeBusServer& operator=(const FakeBusServer&) = delete;

    // Connected, subscribed, and its bucket exists.
    bool isReady() const { return m_ready; }
    // Connects again (after a server restart) and subscribes anew.
    bool reconnect();
    // Leaves the bus, as a stopped server does: requests find no responder.
    void disconnect();

    // Puts the current public key into the bucket.
    bool publishPublicKey();
    // A new key pair; published at once.
    bool rotateKey();
    bool deletePublicKey();
    bool putValue(const QByteArray& key, const QByteArray& value);
    // Adds a JetStream stream of the name over the subjects, as the server side makes them.
    bool addStream(const QByteArray& name, const QByteArray& subjects);

    QByteArray publicKeyPem() const;
    // The key both sides derive: ECDH of the fake's key and the client certificate's key.
    QByteArray sharedKey() const;
    QByteArray sharedKey(const QSslCertificate& client) const;

    void setAnswer(Answer answer);
    void setReplyFunction(ReplyFunction function);
    // Requests are checked against the certificate the lookup names for their serial number in
    // place of the one given at construction (clients enrolled while the fake runs).
    void setCertificateLookup(CertificateLookup lookup);
    // A lookup among the certificates issued (PEM, as a certificate service lists them), read
    // again only for a serial number not seen yet.
    static CertificateLookup lookupAmong(std::function<QList<QByteArray>()> issued);
    // Further headers on every encrypted answer (a stray "Reply-IV", say).
    void setExtraReplyHeaders(HeaderMap headers);

    std::vector<Recorded> received() const;
    std::size_t receivedCount() const;
    // Off: requests are counted but not kept (long runs of large requests).
    void setRecording(bool on);

    // An encrypted command to client.<id>.<command>; waits for the answer and decrypts it.
    CommandResult sendCommand(quint64 clientId, const QByteArray& command, const QByteArray& plaintext,
                              int timeoutMs = 5000);
    std::vector<CommandResult> commandAnswers() const;

private:
    static void onRequest(natsConnection* connection, natsSubscription* subscription, natsMsg* message, void* fake);
    void handle(natsMsg* message);
    bool connectAndSubscribe();

    const NatsServer& m_server;
    CertFiles m_connectAs;
    QSslCertificate m_clientCertificate;
    mutable std::mutex m_mutex;
    QSslKey m_privateKey;
    // The key derived for each client certificate (DER) with the current private key, as a
    // server keeps it per client.
    mutable std::map<QByteArray, QByteArray> m_sharedKeys;
    Answer m_answer = Answer::Reply;
    ReplyFunction m_replyFunction;
    CertificateLookup m_certificateLookup;
    HeaderMap m_extraReplyHeaders;
    std::vector<Recorded> m_received;
    std::size_t m_receivedCount = 0;
    bool m_recording = true;
    std::vector<CommandResult> m_commandAnswers;
    natsConnection* m_connection = nullptr;
    jsCtx* m_jetStream = nullptr;
    kvStore* m_bucket = nullptr;
    std::vector<natsSubscription*> m_subscriptions;
    int m_bucketReplicas = 1;
    bool m_ready = false;
};

} // namespace bvtest
