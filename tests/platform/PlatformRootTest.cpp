#include "platform/PlatformRoot.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

struct MapCase {
    const char* root;
    const char* path;
    const char* expected;
};

TEST(PlatformRoot, MapsMacLocationsUnderTheRoot)
{
    const MapCase cases[] = {
        { "/r", "/Library/Preferences/x.plist", "/r/Library/Preferences/x.plist" },
        { "/r", "/System/Library/CoreServices/SystemVersion.plist",
          "/r/System/Library/CoreServices/SystemVersion.plist" },
        { "/r", "/Applications", "/r/Applications" },
        { "/r", "/Users/anna/Library", "/r/Users/anna/Library" },
        { "/r", "/private/var/log/bvcld.log", "/r/private/var/log/bvcld.log" },
        { "/r", "/usr/local/etc/bvcld.plist", "/r/usr/local/etc/bvcld.plist" },
        { "/r", "/usr/local/sbin/bvcld", "/r/usr/local/sbin/bvcld" },
        { "/r", "/etc/resolv.conf", "/r/etc/resolv.conf" },
        { "/r/", "/Library/x", "/r/Library/x" },
        // Linux paths used as they are.
        { "/r", "/proc/self/status", "/proc/self/status" },
        { "/r", "/sys/class/net", "/sys/class/net" },
        { "/r", "/bin/sh", "/bin/sh" },
        { "/r", "/usr/bin/env", "/usr/bin/env" },
        // Only whole folder names match.
        { "/r", "/LibraryX/y", "/LibraryX/y" },
        { "/r", "/usr/localx", "/usr/localx" },
        // Relative paths and paths already under the root stay.
        { "/r", "Library/x", "Library/x" },
        { "/r", "/r/Library/x", "/r/Library/x" },
        // The default root changes nothing.
        { "/", "/Library/x", "/Library/x" },
        { "", "/Library/x", "/Library/x" },
    };
    for (const MapCase& c : cases) {
        EXPECT_EQ(BV::Platform::mapUnder(QString::fromUtf8(c.root), QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.expected))
            << c.root << " " << c.path;
    }
}

TEST(PlatformRoot, RootComesFromTheEnvironment)
{
    // The test main exported a fresh folder before anything asked for the root.
    const QString root = BV::Platform::root();
    EXPECT_EQ(root, qEnvironmentVariable(BV::Platform::kRootEnvironmentVariable));
    EXPECT_NE(root, QStringLiteral("/"));
    EXPECT_EQ(BV::Platform::path(QStringLiteral("/Library/Logs")), root + QStringLiteral("/Library/Logs"));
    EXPECT_EQ(bvtest::testRoot(), root);
}

} // namespace
