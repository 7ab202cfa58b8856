/*
 * Runs the batch window's QtTest cases as this program's entry point.
 */
#include "tests/batch/BatchUiTests.h"
#include "tests/support/QtTestMain.h"

int main(int argc, char **argv)
{
    return RunQtTests<BatchWindowTest>(argc, argv);
}
