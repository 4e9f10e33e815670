#include "common/test_support.h"

#include "audit/task.h"
#include "platform/releaser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

using namespace qmk;

// Readable failure messages for the event logs.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

QMK_DECLARE_ERROR(WorkError, Error);

// Generous bound that only keeps a broken build from hanging the run; nothing is timed.
constexpr int kPatienceMs = 60000;

void processUntil(const std::function<bool()>& done)
{
    QDeadlineTimer patience(kPatienceMs);
    while (!done()) {
        ASSERT_FALSE(patience.hasExpired()) << "gave up waiting";
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

// Lets the run end and every event it queued reach the handlers.
// Counts the deliveries the task asks for on the user-interface thread.
class DrainCounter : public QObject {
public:
    explicit DrainCounter(Task& task) { task.installEventFilter(this); }
    int drains = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The first delivery is a posted call; the slices after it come by a timer.
        if (event->type() == QEvent::MetaCall || event->type() == QEvent::Timer)
            ++drains;
        return false;
    }
};

void settle(Task& task)
{
    processUntil([&] { return !task.isRunning(); });
    // A long queue is delivered in slices, each asking for the next: until one asks for none.
    DrainCounter slices(task);
    int before = -1;
    while (slices.drains != before) {
        before = slices.drains;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Waits without turning the event loop, so that queued events stay queued.
void waitForEndWithoutDelivery(Task& task)
{
    QDeadlineTimer patience(kPatienceMs);
    while (task.isRunning() && !patience.hasExpired())
        QThread::usleep(200);
}

QString describe(const QVariantHash& map)
{
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    QStringList parts;
    for (const QString& k : keys)
        parts << k + u'=' + map.value(k).toString();
    return QStringLiteral("Update{%1}").arg(parts.join(u' '));
}

// What one test sees of a task: each delivered event as a line.
struct Log {
    QStringList lines;
    std::function<void(const QVariantHash&)> onUpdate;  // runs inside the UpdateUI handler

    void bind(Task& task, bool withBeginAndKilled = true)
    {
        if (withBeginAndKilled) {
            task.handlers.Begin = [this](Task&) { lines << "Begin"; };
            task.handlers.Killed = [this](Task&) { lines << "Killed"; };
        }
        task.handlers.UpdateUI = [this](Task&, const QVariantHash& map) {
            lines << describe(map);
            if (onUpdate)
                onUpdate(map);
        };
        task.handlers.Finished = [this](Task&) { lines << "Finished"; };
        task.handlers.Failed = [this](Task&, const ErrorReport& e) {
            lines << QStringLiteral("Failed %1: %2").arg(e.typeName, e.message);
        };
    }
};

struct Sync {
    QSemaphore reached, proceed, posted;
};

struct Case {
    const char* name;
    std::function<void(Task&)> work;  // null: no Run handler
    // Drives the scenario after the first start; the default lets the run end.
    std::function<void(Task&, Log&)> drive;
    QStringList expected;
    bool withBeginAndKilled = true;
    int drains = -1;  // checked when set
    QStringList errors = {};  // "module type" of errors that reach the last-chance handler
};

std::vector<Case> edgeCases()
{
    std::vector<Case> cases;

    cases.push_back({"a post without pairs delivers an empty map",
                     [](Task& t) { t.UpdateUI({}); },
                     nullptr,
                     {"Begin", "Update{}", "Finished"}});

    cases.push_back({"a repeated key keeps the last value",
                     [](Task& t) { t.UpdateUI({{"k", 1}, {"other", "x"}, {"k", 2}, {"k", "last"}}); },
                     nullptr,
                     {"Begin", "Update{k=last other=x}", "Finished"}});

    cases.push_back({"a task without work begins and finishes",
                     nullptr,
                     nullptr,
                     {"Begin", "Finished"}});

    {
        auto sync = std::make_shared<Sync>();
        cases.push_back({"events posted during a delivery join it, after the earlier ones",
                         [sync](Task& t) {
                             t.UpdateUI({{"n", 1}});
                             sync->reached.release();
                             sync->proceed.acquire();
                             t.UpdateUI({{"n", 2}});
                             t.UpdateUI({{"n", 3}});
                         },
                         [sync](Task& t, Log& log) {
                             // Nothing is delivered before Begin and the first update are queued;
                             // that delivery is then held until the run has ended, so everything
                             // behind it is queued while it runs.
                             sync->reached.acquire();
                             log.onUpdate = [sync, &t](const QVariantHash& map) {
                                 if (map.value("n") != 1)
                                     return;
                                 sync->proceed.release();
                                 waitForEndWithoutDelivery(t);
                             };
                             settle(t);
                         },
                         {"Begin", "Update{n=1}", "Update{n=2}", "Update{n=3}", "Finished"},
                         true,
                         1});
    }

    {
        auto sync = std::make_shared<Sync>();
        cases.push_back({"a task stopped during its work ends killed after its posts",
                         [sync](Task& t) {
                             t.UpdateUI({{"n", 1}});
                             sync->reached.release();
                             for (;;)
                                 t.yield();
                         },
                         [sync](Task& t, Log&) {
                             sync->reached.acquire();
                             t.stop();
                             settle(t);
                         },
                         {"Begin", "Update{n=1}", "Killed"}});
    }

    {
        auto sync = std::make_shared<Sync>();
        cases.push_back({"a post in pair form stops at its pairs",
                         [sync](Task& t) {
                             sync->reached.release();
                             sync->proceed.acquire();
                             t.UpdateUI({{"never", true}});
                         },
                         [sync](Task& t, Log&) {
                             sync->reached.acquire();
                             t.stop();
                             sync->proceed.release();
                             settle(t);
                         },
                         {"Begin", "Killed"}});
    }

    {
        auto sync = std::make_shared<Sync>();
        cases.push_back({"a run asked to stop that ends before a stop point counts as killed",
                         [sync](Task& t) {
                             t.UpdateUI({{"n", 1}});
                             sync->reached.release();
                             sync->proceed.acquire();
                         },
                         [sync](Task& t, Log&) {
                             sync->reached.acquire();
                             t.stop();
                             sync->proceed.release();
                             settle(t);
                         },
                         {"Begin", "Update{n=1}", "Killed"}});
    }

    cases.push_back({"a failing work delivers its posts, then the failure",
                     [](Task& t) {
                         t.UpdateUI({{"n", 1}});
                         throw WorkError("disk gone");
                     },
                     nullptr,
                     {"Begin", "Update{n=1}", "Failed WorkError: disk gone"},
                     true,
                     -1,
                     {"Task.worker WorkError"}});

    {
        auto runs = std::make_shared<std::atomic<int>>(0);
        cases.push_back({"a restart drops what the finished run left undelivered",
                         [runs](Task& t) { t.UpdateUI({{"run", ++*runs}}); },
                         [](Task& t, Log&) {
                             waitForEndWithoutDelivery(t);
                             t.start();
                             settle(t);
                         },
                         {"Begin", "Update{run=2}", "Finished"}});
    }

    {
        auto runs = std::make_shared<std::atomic<int>>(0);
        auto sync = std::make_shared<Sync>();
        cases.push_back({"a restart stops the running run and drops its events",
                         [runs, sync](Task& t) {
                             const int run = ++*runs;
                             t.UpdateUI({{"run", run}});
                             if (run == 1) {
                                 sync->reached.release();
                                 for (;;)
                                     t.yield();
                             }
                         },
                         [sync](Task& t, Log&) {
                             sync->reached.acquire();
                             t.start();
                             settle(t);
                         },
                         {"Begin", "Update{run=2}", "Finished"}});
    }

    {
        auto runs = std::make_shared<std::atomic<int>>(0);
        cases.push_back({"a restart still reports the error of the run it replaced",
                         [runs](Task&) {
                             if (++*runs == 1)
                                 throw WorkError("first run broke");
                         },
                         [](Task& t, Log&) {
                             waitForEndWithoutDelivery(t);
                             t.start();
                             settle(t);
                         },
                         {"Begin", "Finished"},
                         true,
                         -1,
                         {"Task.worker WorkError"}});
    }

    cases.push_back({"events without a handler are dropped and the rest still arrive",
                     [](Task& t) { t.UpdateUI({{"n", 1}}); },
                     nullptr,
                     {"Update{n=1}", "Finished"},
                     false});

    {
        auto sync = std::make_shared<Sync>();
        cases.push_back({"a killed run without a Killed handler leaves nothing behind",
                         [sync](Task& t) {
                             t.UpdateUI({{"n", 1}});
                             sync->reached.release();
                             for (;;)
                                 t.yield();
                         },
                         [sync](Task& t, Log&) {
                             sync->reached.acquire();
                             t.stop();
                             settle(t);
                         },
                         {"Update{n=1}"},
                         false});
    }

    return cases;
}

}  // namespace

TEST(Task, EdgeCases)
{
    for (const Case& c : edgeCases()) {
        SCOPED_TRACE(c.name);
        Log log;
        Task task(QStringLiteral("worker"));
        DrainCounter counter(task);
        log.bind(task, c.withBeginAndKilled);
        task.handlers.Run = c.work;
        task.start();
        if (c.drive)
            c.drive(task, log);
        else
            settle(task);
        EXPECT_EQ(log.lines, c.expected);
        if (c.drains >= 0) {
            EXPECT_EQ(counter.drains, c.drains);
        }
        QStringList errors;
        for (const ErrorReport& e : test::takeUnhandledErrors())
            errors << e.module + u' ' + e.typeName;
        EXPECT_EQ(errors, c.errors);
    }
}

TEST(Task, AHundredThousandPostsArriveInOrder)
{
    constexpr int kPosts = 100000;
    Task task(QStringLiteral("bulk"));
    int next = 0;
    bool inOrder = true;
    QStringList ends;
    task.handlers.Run = [](Task& t) {
        for (int i = 0; i < kPosts; ++i) {
            t.UpdateUI({{"i", i}});
            t.yield();
        }
    };
    task.handlers.UpdateUI = [&](Task&, const QVariantHash& map) {
        inOrder = inOrder && map.value("i").toInt() == next;
        ++next;
    };
    task.handlers.Finished = [&](Task&) { ends << QString::number(next); };
    task.start();
    settle(task);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, kPosts);
    EXPECT_EQ(ends, QStringList{QString::number(kPosts)});
}

TEST(Task, TheWindowsTimersHaveTheirTurnBetweenTwoSlices)
{
    // Each handler outlasts a slice, so every delivery after the first is a slice of its own. A timer
    // that fell due meanwhile must fire before the next one: a slice that asked for the next as a
    // posted call was followed by it before any timer of that pass of the event loop.
    Task task(QStringLiteral("slices"));
    QStringList seen;
    task.handlers.Run = [](Task& t) {
        for (int i = 0; i < 5; ++i)
            t.UpdateUI({{"i", i}});
    };
    task.handlers.UpdateUI = [&](Task&, const QVariantHash&) {
        seen << QStringLiteral("slice");
        QThread::msleep(12);
    };
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.back() != QStringLiteral("beat"))
            seen << QStringLiteral("beat");
    });
    task.start();
    waitForEndWithoutDelivery(task);
    beat.start();
    processUntil([&] { return seen.count(QStringLiteral("slice")) == 5; });
    while (!seen.isEmpty() && seen.front() != QStringLiteral("slice"))
        seen.pop_front();
    EXPECT_EQ(seen.join(u' '), QStringLiteral("slice beat slice beat slice beat slice beat slice"));
}

TEST(Task, PairPostsReachAnOverrideOfTheMapForm)
{
    class Stamping : public Task {
    public:
        using Task::Task;
        using Task::UpdateUI;
        void UpdateUI(QVariantHash map) override
        {
            map.insert("stamped", true);
            Task::UpdateUI(std::move(map));
        }
    };
    Stamping task(QStringLiteral("stamping"));
    Log log;
    log.bind(task);
    task.handlers.Run = [](Task& t) { t.UpdateUI({{"n", 1}}); };
    task.start();
    settle(task);
    EXPECT_EQ(log.lines, (QStringList{"Begin", "Update{n=1 stamped=true}", "Finished"}));
}

TEST(Task, AFailingHandlerIsReportedAndTheQueueStillEmpties)
{
    Task task(QStringLiteral("shaky"));
    Log log;
    log.bind(task);
    log.onUpdate = [](const QVariantHash& map) {
        if (map.value("n") == 1)
            throw WorkError("bad row");
    };
    task.handlers.Run = [](Task& t) {
        t.UpdateUI({{"n", 1}});
        t.UpdateUI({{"n", 2}});
    };
    task.start();
    settle(task);
    EXPECT_EQ(log.lines, (QStringList{"Begin", "Update{n=1}", "Update{n=2}", "Finished"}));
    const auto errors = test::takeUnhandledErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].module, "Task.shaky_UpdateUI");
    EXPECT_EQ(errors[0].message, "bad row");
}

TEST(Task, DestroyingTheOwnerStopsAndJoinsTheWorkFirst)
{
    struct Owner {
        std::vector<int> rows;  // what the work writes into; gone before the task would be
        QStringList delivered;
        std::atomic<bool> workEnded{false};
        QSemaphore started;
        Task task{QStringLiteral("owned")};

        Owner()
        {
            task.handlers.Run = [this](Task& t) {
                started.release();
                for (int i = 0;; ++i) {
                    rows.push_back(i);
                    t.UpdateUI({{"i", i}});
                    t.yield();
                }
            };
            task.handlers.UpdateUI = [this](Task&, const QVariantHash&) { delivered << "Update"; };
            task.handlers.Killed = [this](Task&) { delivered << "Killed"; };
        }
        // The task is the last member, so it is destroyed, and its work joined, before the rest.
    };

    std::atomic<bool> ended{false};
    auto owner = std::make_unique<Owner>();
    owner->task.handlers.Run = [run = owner->task.handlers.Run, &ended](Task& t) {
        struct Mark {
            std::atomic<bool>& flag;
            ~Mark() { flag = true; }
        } mark{ended};
        run(t);
    };
    owner->task.start();
    owner->started.acquire();
    owner.reset();
    EXPECT_TRUE(ended) << "the work outlived its task";
    // Events still queued for the destroyed task must never be delivered.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

TEST(Task, AWorkThatIgnoresStopIsLeftToEndAloneWithoutHarm)
{
#if defined(__SANITIZE_THREAD__)
    // The abandoned thread is cleaned up by Qt alone, through events it posts as it ends; Qt is not
    // built with ThreadSanitizer, which therefore cannot see that hand-over and reports it at random.
    GTEST_SKIP() << "Qt's own clean-up of an abandoned thread is invisible to ThreadSanitizer";
#endif
    auto gate = std::make_shared<QSemaphore>();
    std::atomic<QThread*> workThread{nullptr};
    QStringList delivered;
    {
        Task task(QStringLiteral("stubborn"));
        task.setJoinLimit(std::chrono::milliseconds(20));
        task.handlers.Run = [gate, &workThread](Task&) {
            workThread = QThread::currentThread();
            gate->acquire();  // no stop point: the task cannot end this run
        };
        task.handlers.Finished = [&](Task&) { delivered << "Finished"; };
        task.start();
        processUntil([&] { return workThread.load() != nullptr; });
    }
    bool threadGone = false;
    QObject::connect(workThread.load(), &QObject::destroyed, [&] { threadGone = true; });
    gate->release();
    processUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return threadGone;
    });
    EXPECT_TRUE(delivered.isEmpty());
}

TEST(Task, StartingWhileThePreviousRunWillNotStopFails)
{
    auto gate = std::make_shared<QSemaphore>();
    auto runs = std::make_shared<std::atomic<int>>(0);
    Task task(QStringLiteral("stuck"));
    task.setJoinLimit(std::chrono::milliseconds(20));
    task.handlers.Run = [gate, runs](Task&) {
        ++*runs;
        gate->acquire();
    };
    task.start();
    EXPECT_THROW(task.start(), TaskError);
    gate->release();
    settle(task);
    EXPECT_EQ(runs->load(), 1);
}

// A start after a stop never waits on the calling thread, however long the run going takes to reach
// a stop point: that run ends as Killed, and the new one starts right after, with what the last
// request bound as of that moment. A stop meanwhile, or no run going, are the other cases.
TEST(Task, AStartAfterAStopWaitsForTheEndWithoutHoldingTheCaller)
{
    enum class Then { StartAgain, Stop, Nothing };
    for (const Then then : {Then::StartAgain, Then::Stop, Then::Nothing}) {
        SCOPED_TRACE(int(then));
        auto gate = std::make_shared<QSemaphore>();
        auto inside = std::make_shared<QSemaphore>();
        QStringList delivered;
        Task task(QStringLiteral("slow"));
        task.setJoinLimit(std::chrono::milliseconds(20));
        task.handlers.Run = [gate, inside](Task& t) {
            inside->release();
            gate->acquire();  // a read that takes long to give its next piece
            t.yield();
        };
        task.handlers.Killed = [&](Task&) { delivered << "Killed"; };
        task.handlers.Finished = [&](Task&) { delivered << "Finished"; };
        task.handlers.Begin = [&](Task&) { delivered << "Begin"; };
        task.start();
        inside->acquire();
        const auto bind = [&](const QString& name) {
            return [&, name] {
                delivered << "prepare " + name;
                task.handlers.Run = [](Task&) {};
            };
        };
        EXPECT_NO_THROW(task.startAfterStop(bind("first")));
        if (then == Then::StartAgain)
            task.startAfterStop(bind("second"));
        if (then == Then::Stop)
            task.stop();
        EXPECT_TRUE(task.isRunning());
        QCoreApplication::processEvents();
        gate->release();
        processUntil([&] { return delivered.contains("Killed"); });
        settle(task);
        if (then == Then::Stop) {
            EXPECT_EQ(delivered, QStringList({"Begin", "Killed"}));
            continue;
        }
        EXPECT_EQ(delivered, QStringList({"Begin", "Killed", then == Then::StartAgain ? "prepare second" : "prepare first",
                                          "Begin", "Finished"}));
        // No run going, or its end delivered: it starts at once.
        delivered.clear();
        task.startAfterStop(bind("third"));
        EXPECT_EQ(delivered, QStringList({"prepare third"}));
        settle(task);
        EXPECT_EQ(delivered, QStringList({"prepare third", "Begin", "Finished"}));
    }
}

// What a run hands the window is added to it while the run lasts; the heap is not given back, which
// would keep the allocator locked, until the run's end has been delivered, whichever end it is.
TEST(Task, ARunHoldsOffGivingTheHeapBackUntilItsEndIsDelivered)
{
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "finished");
        drainReleaser();
        const unsigned long long before = heapReturns();
        auto sync = std::make_shared<Sync>();
        Task task(QStringLiteral("worker"));
        task.handlers.Run = [sync](Task& t) {
            sync->reached.release();
            while (!sync->proceed.tryAcquire(1, 5))
                t.yield();
        };
        task.start();
        sync->reached.acquire();
        release(std::vector<int>(1000));
        drainReleaser();
        EXPECT_EQ(heapReturns(), before) << "given back while the run lasts";

        if (stopped)
            task.stop();
        else
            sync->proceed.release();
        // Its thread ends; nothing is delivered while the events wait.
        QDeadlineTimer patience(kPatienceMs);
        while (task.isRunning() && !patience.hasExpired())
            QThread::msleep(1);
        drainReleaser();
        EXPECT_EQ(heapReturns(), before) << "the run's end is not delivered yet";
        settle(task);
        drainReleaser();
        EXPECT_EQ(heapReturns(), before + 1);
    }
}
