/*
 * Entry point that hands the five shell window test classes, with the command line, to RunQtTests.
 */
#include "tests/shell/UiTests.h"
#include "tests/support/QtTestMain.h"

int main(int argc, char **argv)
{
    return RunQtTests<LoginDialogTest, SmallDialogsTest, MainWindowTest, SelectOwnerTest, WindowStatesTest>(argc, argv);
}
