/*
 * Runs every event Qt dispatches inside guarded(), named after the receiver's class; an event
 * whose handler throws counts as not handled.
 */
#include "platform/guardedapplication.h"

namespace qmk {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    const QString module = receiver ? QString::fromLatin1(receiver->metaObject()->className())
                                    : QStringLiteral("App");
    guarded(module, [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace qmk
