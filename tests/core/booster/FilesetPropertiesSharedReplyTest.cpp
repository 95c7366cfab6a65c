// The shared fileset-properties answer: one computation per set of revisions while a handle
// holds it, and the entries of the answer on a server and on a booster.

#include "core/booster/FilesetPropertiesSharedReply.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/transport/GPBUtilities.h"
#include "tests/core/booster/BoosterTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingBoosterContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using BV::ServerWorkItem;
using bvtest::FilesetContainerWriter;
using bvtest::RecordingBoosterContext;

gpb_server::FilesetPropertiesList request(std::initializer_list<std::pair<unsigned int, unsigned int>> pairs)
{
    gpb_server::FilesetPropertiesList list;
    for (const auto& [id, version] : pairs) {
        gpb_server::FilesetProperty* property = list.add_fs_property();
        property->set_id(id);
        property->set_version(version);
        property->set_found(false);
    }
    return list;
}

gpb_server::FilesetPropertiesList parsed(const QByteArray& bytes)
{
    gpb_server::FilesetPropertiesList list;
    EXPECT_TRUE(BV::GPBUtilities::parseMessage(list, bytes));
    return list;
}

// Lets one thread hold on until the test opens it.
class Gate {
public:
    void open()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(15), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

class SharedReply : public testing::Test {
protected:
    void SetUp() override
    {
        boostertest::useDataFolder();
        booster.boosterContext = &context;
    }

    static void storeContainer(unsigned int id, unsigned int version, bool onBooster, const QByteArray& properties)
    {
        FilesetContainerWriter writer(id, version, id * 10);
        writer.properties = properties;
        ASSERT_TRUE(boostertest::writeContainer(writer, onBooster));
    }

    RecordingBoosterContext context;
    ServerWorkItem server;
    ServerWorkItem booster;
};

TEST_F(SharedReply, OverlappingRequestsForOneSetShareOneComputation)
{
    storeContainer(5, 2, true, "<plist>five</plist>");
    // The computation asks about (7, 1), which is not stored, and waits there.
    Gate gate;
    context.setReportMissingScript([&](const ServerWorkItem&) { return !gate.waitOpen(); });

    auto first = std::make_unique<FilesetPropertiesSharedReply>(request({ { 5, 2 }, { 7, 1 } }), booster);
    auto second = std::make_unique<FilesetPropertiesSharedReply>(request({ { 7, 1 }, { 5, 2 } }), booster);
    gate.open();
    const QByteArray answer = first->future().get();
    EXPECT_EQ(second->future().get(), answer);
    EXPECT_EQ(context.missingQueries().size(), 1u);

    const gpb_server::FilesetPropertiesList list = parsed(answer);
    ASSERT_EQ(list.fs_property_size(), 2);
    EXPECT_EQ(list.fs_property(0).id(), 5u);
    EXPECT_EQ(list.fs_property(0).version(), 2u);
    EXPECT_TRUE(list.fs_property(0).found());
    EXPECT_EQ(list.fs_property(0).plist_data(), "<plist>five</plist>");
    EXPECT_FALSE(list.fs_property(0).askagainlater());
    EXPECT_EQ(list.fs_property(1).id(), 7u);
    EXPECT_FALSE(list.fs_property(1).found());
    EXPECT_FALSE(list.fs_property(1).has_plist_data());
    EXPECT_TRUE(list.fs_property(1).askagainlater());

    // While one handle lives, a new one reuses the finished answer.
    first.reset();
    FilesetPropertiesSharedReply(request({ { 5, 2 }, { 7, 1 } }), booster).future().get();
    EXPECT_EQ(context.missingQueries().size(), 1u);

    // Once the last is gone, the next request computes again.
    second.reset();
    EXPECT_EQ(FilesetPropertiesSharedReply(request({ { 5, 2 }, { 7, 1 } }), booster).future().get(), answer);
    EXPECT_EQ(context.missingQueries().size(), 2u);
}

TEST_F(SharedReply, ManyThreadsJoiningAndLeavingAllGetTheSameAnswer)
{
    storeContainer(5, 2, false, "<plist>five</plist>");
    const QByteArray expected = FilesetPropertiesSharedReply::serializePropertiesList({ { 5, 2 }, { 7, 1 } }, server);
    std::atomic<int> different { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                FilesetPropertiesSharedReply reply(request({ { 5, 2 }, { 7, 1 } }), server);
                if (reply.future().get() != expected)
                    ++different;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(different, 0);
}

TEST_F(SharedReply, AnOverlappingButOtherSetComputesOnItsOwn)
{
    FilesetPropertiesSharedReply first(request({ { 5, 2 }, { 7, 1 } }), booster);
    FilesetPropertiesSharedReply other(request({ { 5, 2 } }), booster);
    first.future().get();
    EXPECT_EQ(parsed(other.future().get()).fs_property_size(), 1);
    EXPECT_EQ(context.missingQueries().size(), 3u);
}

TEST_F(SharedReply, APairListedTwiceGivesOneEntryAndEntriesComeInKeyOrder)
{
    storeContainer(5, 2, false, "p5");
    storeContainer(3, 9, false, "p3");
    const auto list = parsed(FilesetPropertiesSharedReply(request({ { 5, 2 }, { 3, 9 }, { 5, 2 }, { 3, 1 } }), server)
                                 .future()
                                 .get());
    ASSERT_EQ(list.fs_property_size(), 3);
    EXPECT_EQ(list.fs_property(0).id(), 3u);
    EXPECT_EQ(list.fs_property(0).version(), 1u);
    EXPECT_FALSE(list.fs_property(0).found());
    EXPECT_EQ(list.fs_property(1).version(), 9u);
    EXPECT_EQ(list.fs_property(1).plist_data(), "p3");
    EXPECT_EQ(list.fs_property(2).id(), 5u);
    EXPECT_EQ(list.fs_property(2).plist_data(), "p5");
    EXPECT_EQ(FilesetPropertiesSharedReply::keyOf(request({ { 5, 2 }, { 5, 2 } })).size(), 1u);
}

TEST_F(SharedReply, AContainerOfAnotherRevisionIsNotFound)
{
    struct Row {
        const char* what;
        bool onBooster;
        bool missingUpstream;
        bool askAgainLater;
        size_t loads;
    };
    const Row rows[] = {
        { "server", false, false, false, 0 },
        { "booster, missing upstream", true, true, false, 0 },
        { "booster, loading", true, false, true, 1 },
    };
    unsigned int id = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ++id;
        // Stored, but for version 3.
        storeContainer(id, 3, row.onBooster, "old");
        context.setMissingUpstream(row.missingUpstream ? std::set<RecordingBoosterContext::Fork> { { id, 'F' } }
                                                       : std::set<RecordingBoosterContext::Fork> {});
        const size_t loadsBefore = context.loads().size();
        const ServerWorkItem& item = row.onBooster ? booster : server;
        const auto list = parsed(FilesetPropertiesSharedReply(request({ { id, 4 } }), item).future().get());
        ASSERT_EQ(list.fs_property_size(), 1);
        EXPECT_FALSE(list.fs_property(0).found());
        EXPECT_TRUE(list.fs_property(0).has_askagainlater());
        EXPECT_EQ(list.fs_property(0).askagainlater(), row.askAgainLater);
        EXPECT_EQ(context.loads().size() - loadsBefore, row.loads);
    }
    // The booster's question carries the request's item with the container; the loading gets a
    // fresh item with only the container and the context.
    const ServerWorkItem asked = context.missingQueries().back();
    EXPECT_EQ(asked.fileNum, 23u);
    EXPECT_EQ(asked.fileVersion, 4u);
    EXPECT_EQ(asked.kindLetter, 'F');
    ASSERT_EQ(context.loads().size(), 1u);
    const ServerWorkItem loaded = context.loads()[0];
    EXPECT_EQ(loaded.fileNum, 23u);
    EXPECT_EQ(loaded.fileVersion, 4u);
    EXPECT_EQ(loaded.kindLetter, 'F');
    EXPECT_EQ(loaded.boosterContext, &context);
}

TEST_F(SharedReply, TheBoosterQuestionKeepsTheRequestItemsOtherFields)
{
    booster.hostWord1 = 11;
    booster.requestType = 0x46537074; // "FSpt"
    booster.fileNum = 999;
    booster.fileSize = 5;
    FilesetPropertiesSharedReply(request({ { 8, 1 } }), booster).future().get();
    ASSERT_EQ(context.missingQueries().size(), 1u);
    const ServerWorkItem asked = context.missingQueries()[0];
    EXPECT_EQ(asked.hostWord1, 11u);
    EXPECT_EQ(asked.requestType, 0x46537074u);
    EXPECT_EQ(asked.fileNum, 8u);
    EXPECT_EQ(asked.fileSize, 5u);
    const ServerWorkItem loaded = context.loads().at(0);
    EXPECT_EQ(loaded.hostWord1, 0u);
    EXPECT_EQ(loaded.requestType, 0u);
    EXPECT_EQ(loaded.fileSize, 0u);
}

TEST_F(SharedReply, AContainerWhosePropertiesCannotBeReadIsNotFoundAndTheOthersAreAnswered)
{
    // The version matches, but the header names another revision.
    FilesetContainerWriter foreign(9, 2, 90);
    foreign.properties = "nine";
    ASSERT_TRUE(foreign.writeTo(BV::servedFilePath(5, 'F', 2, true)));
    storeContainer(6, 1, true, "six");
    bvtest::LogCapture log(WARN);
    const auto list = parsed(FilesetPropertiesSharedReply(request({ { 5, 2 }, { 6, 1 } }), booster).future().get());
    ASSERT_EQ(list.fs_property_size(), 2);
    EXPECT_FALSE(list.fs_property(0).found());
    EXPECT_FALSE(list.fs_property(0).askagainlater());
    EXPECT_TRUE(list.fs_property(1).found());
    EXPECT_EQ(list.fs_property(1).plist_data(), "six");
    const QStringList warnings = log.messagesOf("WARN");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("Failed to read FS container 5: Wrong Fileset Container RevisionID downloaded!"))
        << warnings[0].toStdString();
    EXPECT_TRUE(context.missingQueries().empty()) << "a stored container is never asked about";
}

} // namespace
