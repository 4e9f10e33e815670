#include "platform/guardedapplication.h"
#include "platform/services.h"
#include "store/filetypes.h"
#include "support/errordialog.h"

int main(int argc, char** argv)
{
    FileTypes::registerTypes();
    qmk::GuardedApplication app(argc, argv);
    qmk::installProductionServices();
    qmk::support::installErrorDialogHook();
    return 0;
}
