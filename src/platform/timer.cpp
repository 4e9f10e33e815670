/*
 * Wraps a precise QTimer whose timeout runs fire, which sets a single shot's mode to Off before
 * emitting action, so a connected slot sees Off and may rearm the timer with setMode(Single).
 */
#include "platform/timer.h"

namespace qmk {

Timer::Timer(QObject* parent, const QString& name, int periodMs, Mode mode) : QObject(parent)
{
    setObjectName(name);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(periodMs);
    connect(&timer_, &QTimer::timeout, this, &Timer::fire);
    setMode(mode);
}

void Timer::setMode(Mode mode)
{
    mode_ = mode;
    if (mode == Mode::Off) {
        timer_.stop();
        return;
    }
    timer_.setSingleShot(mode == Mode::Single);
    timer_.start();
}

void Timer::setPeriod(int periodMs)
{
    timer_.setInterval(periodMs);  // QTimer restarts an active timer itself
}

void Timer::reset()
{
    if (mode_ != Mode::Off)
        timer_.start();
}

void Timer::fire()
{
    if (mode_ == Mode::Single)
        mode_ = Mode::Off;
    emit action();
}

}  // namespace qmk
