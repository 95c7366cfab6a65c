#include "core/foundation/BVSingleton.h"

#include "core/foundation/DLog.h"
#include "tests/support/FakeTime.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <typeinfo>
#include <vector>

namespace bvtest_singletons {

class SlowToBuild {
public:
    static inline std::atomic<int> constructions { 0 };

protected:
    SlowToBuild()
    {
        ++constructions;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    friend class BV::BVSingleton<SlowToBuild>;
};

class WorkerMade : public QObject {
protected:
    WorkerMade() = default;
    friend class BV::BVSingleton<WorkerMade>;
};

class Replaceable {
public:
    virtual ~Replaceable() = default;
    virtual int answer() const { return 1; }
};

class ReplacementOfReplaceable : public Replaceable {
public:
    int answer() const override { return 2; }
};

struct Polymorphic {
    virtual ~Polymorphic() = default;
};
struct Derived : Polymorphic {
};

} // namespace bvtest_singletons

using namespace bvtest_singletons;

TEST(BVSingleton, ConcurrentFirstCallsBuildOneObject)
{
    std::vector<std::thread> threads;
    std::vector<SlowToBuild*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = BV::BVSingleton<SlowToBuild>::instance(); });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(SlowToBuild::constructions.load(), 1);
    for (SlowToBuild* object : seen)
        EXPECT_EQ(object, seen.front());
    EXPECT_EQ(BV::BVSingleton<SlowToBuild>::instance(), seen.front());
}

TEST(BVSingleton, QObjectFirstUsedOnAWorkerMovesToTheMainThread)
{
    const QString path = bvtest::testPath("singleton.log");
    dlog_init(path, 10, false, "CLIENT");

    QThread worker;
    worker.setObjectName(QStringLiteral("worker"));
    WorkerMade* object = nullptr;
    QObject::connect(&worker, &QThread::started, [&] {
        object = BV::BVSingleton<WorkerMade>::instance();
        QThread::currentThread()->quit();
    });
    worker.start();
    ASSERT_TRUE(worker.wait(10000));

    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->thread(), QCoreApplication::instance()->thread());
    const QByteArray log = bvtest::readFile(path);
    EXPECT_TRUE(log.contains("|WARN|CLIENT|Moving "));
    EXPECT_TRUE(log.contains("WorkerMade"));
    EXPECT_TRUE(log.contains(" singleton from QThread:worker to the main thread\n")) << log.constData();

    // Seen from the main thread it is at home: no second line.
    BV::BVSingleton<WorkerMade>::instance();
    EXPECT_EQ(bvtest::readFile(path).count("Moving "), 1);
}

TEST(BVSingleton, ReplacementInstalledBeforeFirstUse)
{
    ReplacementOfReplaceable replacement;
    ASSERT_TRUE(BV::BVSingleton<Replaceable>::setTestInstance(&replacement));
    EXPECT_EQ(BV::BVSingleton<Replaceable>::instance(), &replacement);
    EXPECT_EQ(BV::BVSingleton<Replaceable>::instance()->answer(), 2);

    ASSERT_TRUE(BV::BVSingleton<Replaceable>::setTestInstance(nullptr));
    Replaceable* real = BV::BVSingleton<Replaceable>::instance();
    EXPECT_EQ(real->answer(), 1);
    // Once the real one exists it cannot be replaced.
    EXPECT_FALSE(BV::BVSingleton<Replaceable>::setTestInstance(&replacement));
    EXPECT_EQ(BV::BVSingleton<Replaceable>::instance(), real);
}

TEST(BVSingleton, ClassNames)
{
    const Derived derived;
    const Polymorphic* base = &derived;
    EXPECT_EQ(getClassName(base), QStringLiteral("bvtest_singletons::Derived"));
    EXPECT_EQ(getClassNameImpl(typeid(int)), QStringLiteral("int"));
    const Polymorphic* none = nullptr;
    EXPECT_THROW(getClassName(none), std::bad_typeid);
}

TEST(TestHooks, InjectedTimeAndFlags)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(1600000000));
    EXPECT_EQ(unitTestCurrentTime(), 1600000000);
    setUnitTestCurrentTime(1700000000);
    EXPECT_EQ(unitTestCurrentTime(), 1700000000);
    setUnitTestCurrentTime(0);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(unitTestCurrentTime(), 1600000005);

    EXPECT_FALSE(isUnitTesting());
    setUnitTesting();
    EXPECT_TRUE(isUnitTesting());

    setUnitTestOpenFileName(QStringLiteral("/tmp/x"));
    EXPECT_EQ(unitTestOpenFileName(), QStringLiteral("/tmp/x"));
}
