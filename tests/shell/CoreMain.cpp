/*
 * Runs the four shell test classes through the shared Qt test runner.
 */
#include "tests/shell/ShellTests.h"
#include "tests/support/QtTestMain.h"

int main(int argc, char **argv)
{
    return RunQtTests<EntryTest, DispatcherTest, RulesTest, SeamsTest>(argc, argv);
}
