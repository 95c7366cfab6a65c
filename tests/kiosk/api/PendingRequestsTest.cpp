// Requests waiting for the daemon's responses, the time-out, cancel tokens and the exceptions'
// texts.

#include "kiosk/api/CancelToken.h"
#include "kiosk/api/PendingRequests.h"
#include "tests/kiosk/KioskTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using kiosk::PendingRequests;
using kiosk::protocol::ClientStatusResponse;
using kiosk::protocol::HttpGetResponse;

namespace {

TEST(PendingRequestsTest, IdsAreNeverReusedAndAResponseBeforeTheWaitIsKept)
{
    kiosktest::FakeDelays delays;
    PendingRequests requests;
    PendingRequests others;
    const qint64 first = requests.newRequest();
    const qint64 second = others.newRequest();
    const qint64 third = requests.newRequest();
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);

    requests.handleResponse(third, ClientStatusResponse { third, {} });
    QFuture<ClientStatusResponse> answered = requests.waitForResponse<ClientStatusResponse>(third);
    ASSERT_TRUE(answered.isFinished());
    EXPECT_EQ(answered.result().requestId, third);
    EXPECT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests._findRequest(third).has_value());

    EXPECT_THROW(requests.handleResponse(third, ClientStatusResponse { third, {} }), kiosk::RequestNotFoundException);
    QFuture<ClientStatusResponse> missing = requests.waitForResponse<ClientStatusResponse>(12345);
    try {
        missing.waitForFinished();
        (void)missing.result();
        ADD_FAILURE() << "no failure for an unknown id";
    } catch (const kiosk::RequestNotFoundException&) {
    }
}

TEST(PendingRequestsTest, TheTimeOutIsTenSecondsAndRemovesTheRequest)
{
    kiosktest::FakeDelays delays;
    PendingRequests requests;
    const qint64 id = requests.newRequest();
    QFuture<HttpGetResponse> response = requests.waitForResponse<HttpGetResponse>(id);
    EXPECT_EQ(delays.running(PendingRequests::kResponseTimeout), 1);
    delays.advance(9999ms);
    EXPECT_FALSE(response.isFinished());
    delays.advance(1ms);
    EXPECT_EQ(kiosktest::failureOf(response), QStringLiteral("ServerApiException: Timeout"));
    EXPECT_EQ(requests.size(), 0);
    EXPECT_THROW(requests.handleResponse(id, HttpGetResponse { id, {}, {} }), kiosk::RequestNotFoundException);

    // A response of another kind than the request's is a failure of the wait.
    const qint64 other = requests.newRequest();
    QFuture<HttpGetResponse> mismatched = requests.waitForResponse<HttpGetResponse>(other);
    requests.handleResponse(other, ClientStatusResponse { other, {} });
    EXPECT_TRUE(kiosktest::failureOf(mismatched).startsWith(QStringLiteral("ServerApiException: ")));
    EXPECT_EQ(requests.size(), 0);
}

TEST(PendingRequestsTest, ACancelledTokenEndsEveryWaitThatWasGivenIt)
{
    kiosktest::FakeDelays delays;
    auto token = std::make_shared<kiosk::BvcldApiCancelToken>();
    PendingRequests requests;
    const qint64 id = requests.newRequest();
    QFuture<HttpGetResponse> first
        = kiosk::awaitableOrCancelled(token, requests.waitForResponse<HttpGetResponse>(id));
    kiosk::CompletionSlot<int> never;
    QFuture<int> second = kiosk::awaitableOrCancelled(token, never.future());
    EXPECT_NO_THROW(token->throwIfCancelled());

    token->cancel();
    EXPECT_TRUE(token->cancelled());
    EXPECT_THROW(token->throwIfCancelled(), kiosk::ServerApiCancelledException);
    EXPECT_EQ(kiosktest::failureOf(first), QStringLiteral("ServerApiException"));
    EXPECT_EQ(kiosktest::failureOf(second), QStringLiteral("ServerApiException"));
    // The cancelled request stays until its own time-out.
    EXPECT_EQ(requests.size(), 1);
    delays.advance(PendingRequests::kResponseTimeout);
    EXPECT_EQ(requests.size(), 0);

    // Without a token, the future itself.
    kiosk::CompletionSlot<int> plain;
    QFuture<int> untouched = kiosk::awaitableOrCancelled<int>(nullptr, plain.future());
    plain.complete(3);
    EXPECT_EQ(untouched.result(), 3);
}

TEST(PendingRequestsTest, TheExceptionsTextForms)
{
    EXPECT_STREQ(kiosk::ServerApiException().what(), "ServerApiException");
    EXPECT_STREQ(kiosk::ServerApiException(QStringLiteral("Request failed with: 404")).what(),
                 "ServerApiException: Request failed with: 404");
    EXPECT_STREQ(kiosk::ServerApiTimeoutException().what(), "ServerApiException: Timeout");
    EXPECT_STREQ(kiosk::ServerApiDeviceMissingException().what(), "ServerApiException");
    // A handler of the locked device catches the missing one too.
    EXPECT_THROW(throw kiosk::ServerApiDeviceMissingException(), kiosk::ServerApiDeviceLockedException);
}

} // namespace
