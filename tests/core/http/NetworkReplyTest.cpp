// The reply value on its own: Retry-After, header look-up, error message.

#include "core/http/NetworkReply.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

NetworkReply withHeader(const QByteArray& name, const QByteArray& value)
{
    NetworkReply reply;
    reply.rawHeaders.append({ name, value });
    return reply;
}

TEST(NetworkReplyTest, RetryAfterKeepsOneToSixHundredSecondsAndCorrectsTheRest)
{
    const struct {
        const char* value;
        int seconds;
        bool logged;
    } cases[] = {
        { "120", 120, false }, { "1", 1, false }, { "600", 600, false },
        { "0", 600, true }, { "601", 600, true }, { "-5", 600, true },
        { "", 60, false }, { "Wed, 21 Oct 2026 07:28:00 GMT", 60, false }, { "12s", 60, false },
    };
    bvtest::LogCapture log;
    for (const auto& c : cases) {
        const qsizetype before = log.messagesOf(QStringLiteral("TRACE")).size();
        EXPECT_EQ(withHeader("Retry-After", c.value).retryAfter(), c.seconds) << c.value;
        const QStringList lines = log.messagesOf(QStringLiteral("TRACE")).mid(before);
        if (c.logged) {
            EXPECT_EQ(lines, QStringList { QStringLiteral("Received an invalid retry after interval: %1 sec, defaulting to: 600 sec")
                                               .arg(QLatin1String(c.value)) });
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.value;
        }
    }
    EXPECT_EQ(NetworkReply().retryAfter(), 60);
}

TEST(NetworkReplyTest, ReplyHeaderMatchesTheNameByteForByteAndTakesTheFirst)
{
    NetworkReply reply = withHeader("retry-after", "5");
    reply.rawHeaders.append(QNetworkReply::RawHeaderPair("X-Twice", "first"));
    reply.rawHeaders.append(QNetworkReply::RawHeaderPair("X-Twice", "second"));
    EXPECT_TRUE(reply.replyHeader("Retry-After").isEmpty());
    EXPECT_EQ(reply.retryAfter(), 60);
    EXPECT_EQ(reply.replyHeader("retry-after"), "5");
    EXPECT_EQ(reply.replyHeader("X-Twice"), "first");
}

TEST(NetworkReplyTest, ErrorMessageAppendsTheDetails)
{
    NetworkReply reply;
    reply.errorString = QStringLiteral("Not Found");
    EXPECT_EQ(reply.errorMessage(), QStringLiteral("Not Found"));
    reply.errorDetails = QStringLiteral("no such device");
    EXPECT_EQ(reply.errorMessage(), QStringLiteral("Not Found: no such device"));
}

TEST(NetworkReplyTest, JsonDetailsComeFromTheDetailsKey)
{
    NetworkReply reply;
    EXPECT_FALSE(reply.hasJsonDetails());
    reply.json = QVariantMap { { QStringLiteral("details"), QStringLiteral("why") } };
    EXPECT_TRUE(reply.hasJsonDetails());
    EXPECT_EQ(reply.jsonDetails(), QStringLiteral("why"));
}

TEST(NetworkReplyTest, ADefaultReplyIsASuccessAndACancelledOneIsNot)
{
    const NetworkReply ok;
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(ok.networkError, 0);
    EXPECT_EQ(ok.elapsedMs, -1);
    const NetworkReply cancelled = NetworkReply::cancelled(QStringLiteral("Request not sent"));
    EXPECT_EQ(cancelled.statusCode, -5);
    EXPECT_EQ(cancelled.networkError, 5);
    EXPECT_EQ(cancelled.errorString, QStringLiteral("Request not sent"));
}

} // namespace
