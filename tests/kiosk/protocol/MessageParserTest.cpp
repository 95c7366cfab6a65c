// The frame parser: chunks split and joined at any byte, unreadable payloads, announced sizes
// out of range, errors and the close passed on.

#include "kiosk/protocol/MessageParser.h"

#include "core/transport/KioskFrameLimit.h"
#include "tests/kiosk/KioskTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kiosk;
using kiosktest::RecordedLog;

namespace {

QByteArray header(qint32 size)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<qint32>(size, bytes.data());
    return bytes;
}

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// What the downstream of a parser sink received.
struct Received : EventSink<QJsonObject> {
    void add(const QJsonObject& value) override { objects.append(value); }
    void addError(const std::exception_ptr& error, const QString&) override
    {
        errors.append(errorText(error));
        try {
            std::rethrow_exception(error);
        } catch (const InvalidMessage&) {
            ++invalidMessages;
        } catch (...) {
        }
    }
    void close() override { ++closes; }

    QList<QJsonObject> objects;
    QStringList errors;
    int invalidMessages = 0;
    int closes = 0;
};

// A byte stream through the transformer, as a connection's reader sees it.
class ParsedStream {
public:
    ParsedStream()
    {
        m_subscription = BvcldKioskMessageTransformer().bind(m_bytes.stream()).listen(StreamListener<QJsonObject> {
            [this](const QJsonObject& value) { received.add(value); },
            [this](const std::exception_ptr& error, const QString& trace) { received.addError(error, trace); },
            [this]() { received.close(); },
        });
    }
    void feed(const QByteArray& chunk) { m_bytes.add(chunk); }
    void close() { m_bytes.close(); }

    Received received;

private:
    StreamController<QByteArray> m_bytes;
    StreamSubscription m_subscription;
};

class MessageParserTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordedLog> log = RecordedLog::attach(LogLevel::all);
};

TEST_F(MessageParserTest, AChunkShorterThanTheHeaderWaitsForTheRest)
{
    ParsedStream stream;
    const QByteArray frame = kioskFrame(R"({"msgType":"controllerState"})");
    stream.feed(frame.left(3));
    EXPECT_EQ(log->count(QStringLiteral("FINEST [BVCLD] received 3 bytes")), 1);
    EXPECT_EQ(log->count(QStringLiteral("FINEST [BVCLD] not enough data for header")), 1);
    EXPECT_TRUE(stream.received.objects.isEmpty());

    stream.feed(frame.mid(3, 6));
    EXPECT_TRUE(stream.received.objects.isEmpty());
    stream.feed(frame.mid(9));
    ASSERT_EQ(stream.received.objects.size(), 1);
    EXPECT_EQ(stream.received.objects[0], object(R"({"msgType":"controllerState"})"));
    EXPECT_TRUE(stream.received.errors.isEmpty());
}

TEST_F(MessageParserTest, TwoAndAHalfFramesInOneChunkGiveTwoAndTheThirdHeaderIsReadOnce)
{
    ParsedStream stream;
    const QByteArray third = kioskFrame(R"({"third":"a somewhat longer payload"})");
    const QByteArray bytes = kioskFrame(R"({"first":1})") + kioskFrame(R"({"second":2})") + third;
    const qsizetype half = bytes.size() - third.size() / 2;

    stream.feed(bytes.left(half));
    ASSERT_EQ(stream.received.objects.size(), 2);
    EXPECT_EQ(stream.received.objects[0], object(R"({"first":1})"));
    EXPECT_EQ(stream.received.objects[1], object(R"({"second":2})"));
    EXPECT_EQ(log->count(QStringLiteral("FINEST [BVCLD] not enough data for payload")), 1);

    stream.feed(bytes.mid(half));
    ASSERT_EQ(stream.received.objects.size(), 3);
    EXPECT_EQ(stream.received.objects[2], object(R"({"third":"a somewhat longer payload"})"));
    const QString thirdSize = QStringLiteral("FINEST [BVCLD] payload size: %1").arg(third.size() - 4);
    EXPECT_EQ(log->count(thirdSize), 1);
    EXPECT_EQ(log->count(QStringLiteral("FINEST [BVCLD] received header")), 3);
    EXPECT_EQ(log->count(QStringLiteral("FINEST [BVCLD] received full message")), 3);
}

TEST_F(MessageParserTest, PayloadsThatAreNoJsonObjectAreInvalidMessages)
{
    const struct {
        const char* name;
        QByteArray payload;
        bool delivered;
    } cases[] = {
        { "empty, a frame of length 0", QByteArray(), false },
        { "array", "[1,2,3]", false },
        { "number", "42", false },
        { "text", "\"text\"", false },
        { "null", "null", false },
        { "cut JSON", "{\"a\":", false },
        { "not UTF-8", "{\"a\":\"\xff\"}", false },
        { "UTF-16 surrogate in UTF-8", "{\"a\":\"\xed\xa0\x80\"}", false },
        { "empty object", "{}", true },
        { "any keys", R"({"x":[1],"y":{"z":null},"\u00e9":"é"})", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        ParsedStream stream;
        stream.feed(kioskFrame(c.payload));
        if (c.delivered) {
            ASSERT_EQ(stream.received.objects.size(), 1);
            EXPECT_EQ(stream.received.objects[0], QJsonDocument::fromJson(c.payload).object());
            EXPECT_TRUE(stream.received.errors.isEmpty());
            continue;
        }
        EXPECT_TRUE(stream.received.objects.isEmpty());
        ASSERT_EQ(stream.received.errors.size(), 1);
        EXPECT_EQ(stream.received.invalidMessages, 1);
        const QString& error = stream.received.errors[0];
        EXPECT_TRUE(error.startsWith(QStringLiteral("InvalidMessage: Failed to parse message body: "))) << error.toStdString();
        const QString body = error.mid(QStringLiteral("InvalidMessage: ").size());
        EXPECT_EQ(log->count(QStringLiteral("SEVERE [BVCLD] ") + body), 1);
        EXPECT_EQ(log->count(QStringLiteral("SEVERE [BVCLD] Failed to parse message: ") + error), 1);
    }
}

TEST_F(MessageParserTest, AnUnreadableFrameStaysAtTheHeadOfTheBuffer)
{
    auto received = std::make_shared<Received>();
    BvcldKioskMessageParserSink sink(received);
    const QByteArray bad = kioskFrame("[1]");
    sink.add(bad + kioskFrame("{}"));
    EXPECT_EQ(received->errors.size(), 1);
    EXPECT_EQ(sink.bufferedLength(), bad.size() + 6);
    // A reader that does not end its subscription is told again; the frame behind never comes.
    sink.add(QByteArray());
    EXPECT_EQ(received->errors.size(), 2);
    EXPECT_TRUE(received->objects.isEmpty());
}

TEST_F(MessageParserTest, AnnouncedSizesOutOfRangeAreInvalidMessagesAndNothingIsKeptForThem)
{
    const qint32 cap = static_cast<qint32>(BV::kKioskMaxFrameSize);
    for (const qint32 size : { -1, std::numeric_limits<qint32>::min(), cap + 1, std::numeric_limits<qint32>::max() }) {
        SCOPED_TRACE(size);
        log->clear();
        auto received = std::make_shared<Received>();
        BvcldKioskMessageParserSink sink(received);
        // The header alone is enough to tell.
        sink.add(header(size));
        ASSERT_EQ(received->errors.size(), 1);
        const QString body = QStringLiteral("Failed to parse message body: frame size %1 out of range").arg(size);
        EXPECT_EQ(received->errors[0], QStringLiteral("InvalidMessage: ") + body);
        EXPECT_EQ(received->invalidMessages, 1);
        EXPECT_EQ(log->count(QStringLiteral("SEVERE [BVCLD] ") + body), 1);
        EXPECT_EQ(sink.bufferedLength(), 0);

        // What follows is dropped, not gathered.
        for (int chunk = 0; chunk < 64; ++chunk)
            sink.add(QByteArray(16384, 'x'));
        sink.add(kioskFrame("{}"));
        EXPECT_EQ(sink.bufferedLength(), 0);
        EXPECT_EQ(received->errors.size(), 1);
        EXPECT_TRUE(received->objects.isEmpty());
    }
}

TEST_F(MessageParserTest, AFrameOfExactlyTheLimitIsRead)
{
    KioskLogger::instance().setThreshold(LogLevel::info); // no line per chunk
    const qsizetype limit = BV::kKioskMaxFrameSize;
    QByteArray payload = R"({"a":")" + QByteArray(limit - 8, 'y') + R"("})";
    ASSERT_EQ(payload.size(), limit);
    const QByteArray frame = kioskFrame(payload);
    auto received = std::make_shared<Received>();
    BvcldKioskMessageParserSink sink(received);
    for (qsizetype offset = 0; offset < frame.size(); offset += 65536)
        sink.add(frame.mid(offset, 65536));
    ASSERT_EQ(received->objects.size(), 1);
    EXPECT_EQ(received->objects[0].value(QStringLiteral("a")).toString().size(), limit - 8);
    EXPECT_TRUE(received->errors.isEmpty());
    EXPECT_EQ(sink.bufferedLength(), 0);
}

TEST_F(MessageParserTest, CloseWithHalfAFrameEndsTheStreamWithoutAnError)
{
    ParsedStream stream;
    const QByteArray frame = kioskFrame(R"({"a":1})");
    stream.feed(frame + frame.left(frame.size() / 2));
    stream.close();
    EXPECT_EQ(stream.received.objects.size(), 1);
    EXPECT_TRUE(stream.received.errors.isEmpty());
    EXPECT_EQ(stream.received.closes, 1);
    EXPECT_EQ(log->count(QStringLiteral("FINEST [BVCLD] sink closed")), 1);
}

TEST_F(MessageParserTest, SocketErrorsArePassedOnUnchanged)
{
    StreamController<QByteArray> bytes;
    std::exception_ptr seen;
    StreamSubscription subscription = BvcldKioskMessageTransformer().bind(bytes.stream()).listen(
        [](const QJsonObject&) {}, [&seen](const std::exception_ptr& error, const QString&) { seen = error; });
    const std::exception_ptr error = std::make_exception_ptr(std::runtime_error("connection reset"));
    bytes.addError(error);
    EXPECT_EQ(seen, error);
    EXPECT_EQ(log->count(QStringLiteral("FINEST [BVCLD] sink error: connection reset")), 1);
}

TEST_F(MessageParserTest, EverySplitOfAStreamGivesTheSameObjects)
{
    KioskLogger::instance().setThreshold(LogLevel::info);
    const QList<QJsonObject> expected {
        object(R"({"msgType":"controllerState","controllerState":{"fileset":[]}})"),
        object(R"({"msgType":"newUserNotifications","newUserNotifications":{}})"),
        object(R"({"msgType":"httpGetResp","httpGetResp":{"requestId":7,"body":"{\"x\":\"\u00fc\"}"}})"),
    };
    QByteArray bytes;
    for (const QJsonObject& value : expected)
        bytes += kioskFrame(QJsonDocument(value).toJson(QJsonDocument::Compact));

    const auto parse = [&](const QList<qsizetype>& cuts) {
        ParsedStream stream;
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            stream.feed(bytes.mid(from, cut - from));
            from = cut;
        }
        stream.feed(bytes.mid(from));
        EXPECT_TRUE(stream.received.errors.isEmpty());
        return stream.received.objects;
    };

    QList<qsizetype> everyByte;
    for (qsizetype cut = 1; cut < bytes.size(); ++cut)
        everyByte.append(cut);
    EXPECT_EQ(parse(everyByte), expected);
    for (qsizetype first = 1; first < bytes.size(); ++first) {
        for (qsizetype second = first; second < bytes.size(); second += 7)
            ASSERT_EQ(parse({ first, second }), expected) << "cuts at " << first << " and " << second;
    }
}

} // namespace
