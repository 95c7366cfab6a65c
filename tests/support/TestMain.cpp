// The main of every test program: a fresh platform root per process, then the tests.

#include "platform/PlatformRoot.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string makeTestRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bvcld-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        perror("mkdtemp");
        std::exit(2);
    }
    return pattern;
}

// Removes the test root at exit, in the process that made it only (not in forked children).
struct TestRootGuard {
    std::string path;
    pid_t owner = getpid();
    ~TestRootGuard()
    {
        if (getpid() == owner && !std::getenv("BV_KEEP_TEST_ROOT"))
            QDir(QString::fromStdString(path)).removeRecursively();
    }
};

} // namespace

int main(int argc, char** argv)
{
    static TestRootGuard root { makeTestRoot() };
    setenv(BV::Platform::kRootEnvironmentVariable, root.path.c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
