#include "kiosk/shell/AppDelegate.h"

int main(int argc, char** argv)
{
    return kiosk::shell::runKioskShell(argc, argv);
}
