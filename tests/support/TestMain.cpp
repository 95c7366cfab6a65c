// The main of every test program: a fresh platform root per process, then the tests.

#include "tests/support/TestRoot.h"
#include "tests/support/ThreadSanitizerSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <openssl/crypto.h>

int main(int argc, char** argv)
{
    // No exit handler of the TLS library: threads that end as the process exits would race it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    bvtest::setUpTestRoot();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    bvtest::watchQtEventHandOffs();
    return RUN_ALL_TESTS();
}
