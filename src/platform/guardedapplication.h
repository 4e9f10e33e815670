#pragma once

#include "platform/error.h"

#include <QApplication>

namespace qmk {

// The application class of the console. Its notify() is the backstop that keeps an exception from
// unwinding through Qt's event dispatch, whichever handler forgot its own guard.
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace qmk
