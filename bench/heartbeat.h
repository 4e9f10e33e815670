#pragma once

// Phases of a benchmark run inside the event loop with a 5 ms heartbeat timer: the longest gap
// between two beats is the longest the window stood still during the phase.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

namespace qmk::bench {

struct PhaseResult {
    double ms = 0;
    double longestStallMs = 0;
};

// Calls begin() inside the event loop, then runs the loop until finished() holds, asking it every
// pollMs (0: at every turn of the loop, for a finished() that does a step of the work itself).
inline PhaseResult measurePhase(const std::function<void()>& begin, const std::function<bool()>& finished,
                                int pollMs = 1)
{
    QEventLoop loop;
    QElapsedTimer sinceBeat;
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceBeat.nsecsElapsed() / 1e6);
        sinceBeat.restart();
    });
    QTimer poll;
    poll.setInterval(pollMs);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished()) {
            poll.stop();
            loop.quit();
        }
    });
    QElapsedTimer total;
    total.start();
    QTimer::singleShot(0, [&] {
        begin();
        poll.start();
    });
    sinceBeat.start();
    heartbeat.start();
    loop.exec();
    const double ms = total.nsecsElapsed() / 1e6;
    QApplication::processEvents();  // the repaint after the last step belongs to the phase
    longest = std::max(longest, sinceBeat.nsecsElapsed() / 1e6);
    return {ms, longest};
}

// Runs step() once per event-loop turn until it returns false.
inline PhaseResult runPhase(const std::function<bool()>& step)
{
    return measurePhase([] {}, [&] { return !step(); }, 0);
}

// The process's resident memory in MiB (VmRSS of /proc/self/status); 0 where there is none.
inline double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The main of a benchmark program with windows, shown offscreen unless QT_QPA_PLATFORM says otherwise.
inline int windowBenchmarkMain(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qmk::bench
