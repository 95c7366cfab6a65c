#include "tests/support/TestRoot.h"

#include "platform/PlatformRoot.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace bvtest {

namespace {

// Set in every test process and inherited by the programs it starts.
constexpr char kTestTemporaryFolderVariable[] = "BV_TEST_TMPDIR";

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

// The temporary folder of the process and of the programs it starts, beside the test root.
std::string makeTemporaryFolder(const std::string& root)
{
    std::string path = root + "-tmp";
    if (mkdir(path.c_str(), 0700) != 0) {
        perror("mkdir");
        std::exit(2);
    }
    return path;
}

// Removes the test root and its temporary folder at exit, in the process that made them only
// (not in forked children).
struct TestRootGuard {
    std::string path;
    std::string temporary = makeTemporaryFolder(path);
    pid_t owner = getpid();
    ~TestRootGuard()
    {
        if (getpid() == owner && !std::getenv("BV_KEEP_TEST_ROOT")) {
            QDir(QString::fromStdString(path)).removeRecursively();
            QDir(QString::fromStdString(temporary)).removeRecursively();
        }
    }
};

} // namespace

void setUpTestRoot()
{
    static TestRootGuard root { makeTestRoot() };
    setenv(BV::Platform::kRootEnvironmentVariable, root.path.c_str(), 1);
    // A test program that a test starts keeps the temporary folder that test gave it.
    if (!std::getenv(kTestTemporaryFolderVariable))
        setenv("TMPDIR", root.temporary.c_str(), 1);
    setenv(kTestTemporaryFolderVariable, root.temporary.c_str(), 1);
}

} // namespace bvtest
