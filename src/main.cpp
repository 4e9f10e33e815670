#include "app/app.h"
#include "platform/services.h"
#include "store/filetypes.h"
#include "support/errordialog.h"

int main(int argc, char** argv)
{
    // Qt 6 always draws at the screen's full resolution; there is nothing to switch on.
    FileTypes::registerTypes();
    App app(argc, argv);
    qmk::installProductionServices();
    qmk::support::installErrorDialogHook();
    qmk::app::bindApplicationHandlers(&app);
    // The open event is the first thing the event loop delivers.
    QMetaObject::invokeMethod(&app, &App::Event_Open, Qt::QueuedConnection);
    return app.exec();
}
