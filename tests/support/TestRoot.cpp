#include "tests/support/TestRoot.h"

#include "platform/PlatformRoot.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace bvtest {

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

void setUpTestRoot()
{
    static TestRootGuard root { makeTestRoot() };
    setenv(BV::Platform::kRootEnvironmentVariable, root.path.c_str(), 1);
}

} // namespace bvtest
