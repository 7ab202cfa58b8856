/*
 * Google Test entry point: gtest takes its flags, then all tests run inside a QCoreApplication
 * within an isolated home.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

namespace ov::test {
void InitTestHome();
void CleanupTestHome();
} // namespace ov::test

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ov::test::InitTestHome();
    int rc;
    {
        // The application is destroyed before the home folder is removed.
        QCoreApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    ov::test::CleanupTestHome();
    return rc;
}
