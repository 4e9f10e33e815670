#pragma once

// A timer with the three modes of the program's timers. Setting single or multiple (re)starts the
// count from zero; a single shot falls back to off before its action runs. Windows connect the
// action with qmk::guard so that an error in it reaches the last-chance handler:
//
//     tmrSearch = new qmk::Timer(this, "tmrSearch", 600, qmk::Timer::Mode::Off);
//     connect(tmrSearch, &qmk::Timer::action, this, qmk::guard("winMain.tmrSearch_Action", [this] { ... }));
//     tmrSearch->setMode(qmk::Timer::Mode::Single);   // every keystroke restarts the 600 ms

#include <QObject>
#include <QTimer>

namespace qmk {

class Timer : public QObject {
    Q_OBJECT
public:
    enum class Mode { Off, Single, Multiple };

    Timer(QObject* parent, const QString& name, int periodMs, Mode mode);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    int period() const { return timer_.interval(); }
    void setPeriod(int periodMs);  // a running timer starts counting afresh
    // Starts the count again without changing the mode; nothing happens while off.
    void reset();
    bool isRunning() const { return timer_.isActive(); }
    int remainingTime() const { return timer_.remainingTime(); }

signals:
    void action();

private:
    void fire();

    QTimer timer_;
    Mode mode_ = Mode::Off;
};

}  // namespace qmk
