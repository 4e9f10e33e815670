#include "audit/task.h"
#include "common/test_support.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace qmk::test {
namespace {

// A reader posts far faster than the page applies; one delivery must still let the event loop turn
// (paint, timers, input) after about 20 ms instead of holding it until the queue is empty.
TEST(TaskDelivery, ALongQueueIsDeliveredInSlicesInOrder)
{
    Task task(QStringLiteral("thrAuditDB"));
    task.handlers.Run = [](Task& t) {
        for (int i = 0; i < 100; ++i)
            t.UpdateUI({{QStringLiteral("n"), i}});
    };
    std::vector<int> delivered;
    int deliveredWhenTheLoopTurned = -1;
    task.handlers.UpdateUI = [&](Task&, const QVariantHash& map) {
        delivered.push_back(map.value(QStringLiteral("n")).toInt());
        if (delivered.size() == 1)
            QTimer::singleShot(0, [&] { deliveredWhenTheLoopTurned = static_cast<int>(delivered.size()); });
        QThread::msleep(2);
    };
    bool finished = false;
    task.handlers.Finished = [&](Task&) { finished = true; };
    task.start();
    ASSERT_TRUE(waitFor([&] { return finished; }));
    ASSERT_EQ(delivered.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(delivered[size_t(i)], i);
    EXPECT_GT(deliveredWhenTheLoopTurned, 0);
    EXPECT_LT(deliveredWhenTheLoopTurned, 50);
}

}  // namespace
}  // namespace qmk::test
