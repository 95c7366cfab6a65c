// The main of the user-facing programs' tests: as the shared one, with a widget application on
// Qt's offscreen platform (unless the caller names another one, such as xcb under Xvfb).

#include "tests/support/TestRoot.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include <openssl/crypto.h>

int main(int argc, char** argv)
{
    // No exit handler of the TLS library: threads that end as the process exits would race it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    bvtest::setUpTestRoot();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
