#pragma once

// The kiosk socket's framing: every message is a 4-byte big-endian length and that many bytes of
// UTF-8 JSON holding an object. The sink turns chunks of received bytes, split or joined at any
// byte, into one decoded object per frame, in order.

#include "kiosk/async/Errors.h"
#include "kiosk/async/Stream.h"
#include "kiosk/log/KioskLog.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>

#include <concepts>
#include <memory>
#include <optional>

namespace kiosk {

class ParserException : public KioskException {
public:
    using KioskException::KioskException;
    void raise() const override { throw *this; }
    ParserException* clone() const override { return new ParserException(*this); }
};

// The buffered bytes do not yet hold a whole header or payload. Never leaves the sink.
class NotEnoughData : public ParserException {
public:
    using ParserException::ParserException;
    void raise() const override { throw *this; }
    NotEnoughData* clone() const override { return new NotEnoughData(*this); }
};

// A complete frame whose payload cannot be decoded, or whose announced size is out of range.
// Its text form is "InvalidMessage: " and the message.
class InvalidMessage : public ParserException {
public:
    explicit InvalidMessage(QString message);
    void raise() const override { throw *this; }
    InvalidMessage* clone() const override { return new InvalidMessage(*this); }
};

// The parser of one framing.
template <typename Header, typename Message>
class MessageParser {
public:
    virtual ~MessageParser() = default;
    // The header's bytes, exactly.
    virtual Header parseHeader(QByteArrayView bytes) = 0;
    // Throws InvalidMessage when no frame of this announced size can be read.
    virtual void checkPayloadSize(Header size) = 0;
    // The payload's bytes, exactly; throws InvalidMessage when they cannot be decoded.
    virtual Message parseMessage(Header size, QByteArrayView payload) = 0;
};

// Received bytes as a list of chunks, handed out as one array.
class BytesBuilder {
public:
    void add(const QByteArray& chunk);
    // All bytes as one array; the builder is empty afterwards.
    QByteArray takeBytes();
    qsizetype length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }

private:
    QList<QByteArray> m_chunks;
    qsizetype m_length = 0;
};

// Feeds byte chunks through a parser and hands each decoded message to the downstream sink.
// Between calls the buffer begins at the header of the first undelivered frame, or is empty.
template <typename Header, typename Message>
    requires std::integral<Header>
class MessageParserSink : public EventSink<QByteArray> {
public:
    static constexpr qsizetype kHeaderLength = 4;

    MessageParserSink(std::shared_ptr<EventSink<Message>> downstream,
                      std::unique_ptr<MessageParser<Header, Message>> parser)
        : m_downstream(std::move(downstream))
        , m_parser(std::move(parser))
    {
    }

    void add(const QByteArray& chunk) override;
    void addError(const std::exception_ptr& error, const QString& stackTrace) override
    {
        if (log().isLoggable(LogLevel::finest))
            log().v(QStringLiteral("sink error: ") + errorText(error));
        m_downstream->addError(error, stackTrace);
    }
    void close() override
    {
        log().v(QStringLiteral("sink closed"));
        m_downstream->close();
    }

    qsizetype bufferedLength() const { return m_buffer.length(); }

protected:
    virtual LogWriter& log() = 0;

private:
    void putBack(const QByteArray& batch, qsizetype offset);

    std::shared_ptr<EventSink<Message>> m_downstream;
    std::unique_ptr<MessageParser<Header, Message>> m_parser;
    BytesBuilder m_buffer;
    std::optional<Header> m_pendingSize;
    // Set by an announced size out of range: the stream cannot be read on, so later bytes are
    // dropped rather than kept.
    bool m_broken = false;
};

template <typename Header, typename Message>
    requires std::integral<Header>
void MessageParserSink<Header, Message>::add(const QByteArray& chunk)
{
    const bool verbose = log().isLoggable(LogLevel::finest);
    if (verbose)
        log().v(QStringLiteral("received %1 bytes").arg(chunk.size()));
    if (m_broken)
        return;
    m_buffer.add(chunk);
    if (m_buffer.length() < kHeaderLength) {
        if (verbose)
            log().v(QStringLiteral("not enough data for header"));
        return;
    }
    if (m_pendingSize && m_buffer.length() < *m_pendingSize) {
        if (verbose)
            log().v(QStringLiteral("not enough data for payload"));
        return;
    }

    const QByteArray batch = m_buffer.takeBytes();
    qsizetype offset = 0;
    while (offset < batch.size()) {
        const QByteArrayView view = QByteArrayView(batch).sliced(offset);
        bool sizeOutOfRange = false;
        try {
            if (!m_pendingSize) {
                if (view.size() < kHeaderLength)
                    throw NotEnoughData(QStringLiteral("not enough data for header"));
                if (verbose)
                    log().v(QStringLiteral("received header"));
                m_pendingSize = m_parser->parseHeader(view.first(kHeaderLength));
            }
            const Header size = *m_pendingSize;
            sizeOutOfRange = true;
            m_parser->checkPayloadSize(size);
            sizeOutOfRange = false;
            if (view.size() < static_cast<qsizetype>(size) + kHeaderLength)
                throw NotEnoughData(QStringLiteral("not enough data for payload"));
            if (verbose)
                log().v(QStringLiteral("received full message"));
            const Message message = m_parser->parseMessage(size, view.sliced(kHeaderLength, size));
            offset += static_cast<qsizetype>(size) + kHeaderLength;
            m_pendingSize.reset();
            m_downstream->add(message);
        } catch (const NotEnoughData& e) {
            if (verbose)
                log().v(e.message());
            putBack(batch, offset);
            break;
        } catch (const InvalidMessage& e) {
            log().e(QStringLiteral("Failed to parse message: ") + e.toString());
            // An unreadable payload stays at the head of the buffer; after a size out of range
            // nothing is kept, as no later byte can be read.
            if (sizeOutOfRange)
                m_broken = true;
            else
                putBack(batch, offset);
            m_downstream->addError(std::current_exception(), QString());
            break;
        }
    }
}

template <typename Header, typename Message>
    requires std::integral<Header>
void MessageParserSink<Header, Message>::putBack(const QByteArray& batch, qsizetype offset)
{
    if (offset == 0)
        m_buffer.add(batch);
    else if (offset < batch.size())
        m_buffer.add(batch.sliced(offset));
}

// The kiosk framing: a signed 32-bit big-endian size, a JSON object.
class BvcldKioskMessageParser : public MessageParser<qint32, QJsonObject> {
public:
    BvcldKioskMessageParser();

    qint32 parseHeader(QByteArrayView bytes) override;
    // A negative size, or one above the kiosk frame limit, is out of range.
    void checkPayloadSize(qint32 size) override;
    QJsonObject parseMessage(qint32 size, QByteArrayView payload) override;

private:
    [[noreturn]] void fail(const QString& reason);

    PrefixLogger m_logger;
};

class BvcldKioskMessageParserSink : public MessageParserSink<qint32, QJsonObject> {
public:
    explicit BvcldKioskMessageParserSink(std::shared_ptr<EventSink<QJsonObject>> downstream);

protected:
    LogWriter& log() override { return m_logger; }

private:
    PrefixLogger m_logger;
};

// Byte chunks to JSON objects; every subscription of the bound stream gets a sink of its own,
// so each connection starts with an empty buffer.
class BvcldKioskMessageTransformer {
public:
    Stream<QJsonObject> bind(const Stream<QByteArray>& bytes) const;
};

// One frame: the payload's length as an unsigned 32-bit big-endian number, then the payload.
QByteArray kioskFrame(const QByteArray& payload);

} // namespace kiosk
