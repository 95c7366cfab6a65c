// The main of every test program: a fresh platform root per process, then the tests.

#include "tests/support/TestRoot.h"
#include "tests/support/ThreadSanitizerSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    bvtest::setUpTestRoot();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    bvtest::watchQtEventHandOffs();
    return RUN_ALL_TESTS();
}
