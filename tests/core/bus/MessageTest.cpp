#include "core/bus/Message.h"

#include <gtest/gtest.h>

TEST(Message, DefaultIsEmpty)
{
    const msg::Message message;
    EXPECT_TRUE(message.subject.isEmpty());
    EXPECT_TRUE(message.data.isEmpty());
    EXPECT_FALSE(message.nativeHandle);
    EXPECT_EQ(message.id, ucgid_t(0));
}

TEST(Message, CopiesShareTheHandle)
{
    auto handle = std::make_shared<int>(7);
    const msg::Message original("a.b", "payload", handle, ucgid_t(5));
    const msg::Message copy = original;
    EXPECT_EQ(copy.nativeHandle.get(), handle.get());
    EXPECT_EQ(handle.use_count(), 3);
    EXPECT_EQ(copy.subject, QByteArray("a.b"));
    EXPECT_EQ(copy.data, QByteArray("payload"));
    EXPECT_EQ(copy.id, ucgid_t(5));
}

TEST(Message, ConstructorMovesItsPartsIn)
{
    QByteArray subject("client.server.client_request");
    QByteArray data(1024, 'x');
    const char* subjectBytes = subject.constData();
    const char* dataBytes = data.constData();
    auto handle = std::make_shared<int>(1);
    const void* handleTarget = handle.get();

    const msg::Message message(std::move(subject), std::move(data), std::move(handle));
    EXPECT_EQ(message.subject.constData(), subjectBytes);
    EXPECT_EQ(message.data.constData(), dataBytes);
    EXPECT_EQ(message.nativeHandle.get(), handleTarget);
    EXPECT_EQ(message.nativeHandle.use_count(), 1);
    EXPECT_EQ(message.id, ucgid_t(0));
}
