#include "platform/guardedapplication.h"
#include "platform/services.h"
#include "store/filetypes.h"

int main(int argc, char** argv)
{
    FileTypes::registerTypes();
    qmk::GuardedApplication app(argc, argv);
    qmk::installProductionServices();
    return 0;
}
