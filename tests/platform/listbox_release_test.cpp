// What the window lets go of in bulk is freed on the releaser's thread, never on the window's own:
// the rows of a long list cleared, and a shared object whose last copy goes anywhere. The freed heap
// goes back to the system when no work holds that off.

#include "common/test_support.h"

#include "platform/listbox.h"
#include "platform/releaser.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace qmk;

namespace {

// Records the thread it is destroyed on.
struct Witness {
    std::shared_ptr<std::atomic<std::thread::id>> freedOn = std::make_shared<std::atomic<std::thread::id>>();
    Witness() = default;
    Witness(const Witness&) = default;
    ~Witness() { freedOn->store(std::this_thread::get_id()); }
};

}  // namespace

Q_DECLARE_METATYPE(std::shared_ptr<Witness>)

TEST(ListBoxRelease, TheRowsOfALongClearedListAreFreedOffTheWindowsThread)
{
    for (const int rows : {100, 20000}) {
        SCOPED_TRACE(rows);
        ListBox list;
        list.setColumnCount(1);
        std::vector<ListRow> batch(static_cast<size_t>(rows));
        auto witness = std::make_shared<Witness>();
        const auto freedOn = witness->freedOn;
        batch[7].cells.resize(1);
        batch[7].cells[0].tag = QVariant::fromValue(witness);
        list.addRows(std::move(batch));

        witness.reset();  // the tag holds the only copy
        list.deleteAllRows();
        EXPECT_EQ(list.rowCount(), 0);
        drainReleaser();
        const bool offThread = rows > 10000;
        EXPECT_EQ(freedOn->load() != std::this_thread::get_id(), offThread);
        EXPECT_NE(freedOn->load(), std::thread::id()) << "freed at all";
    }
}

TEST(ListBoxRelease, ASharedObjectGoesToTheReleaserWithItsLastCopy)
{
    auto witness = std::make_shared<const Witness>();
    const auto freedOn = witness->freedOn;
    std::shared_ptr<const Witness> handed = releasedOffThread(std::move(witness));
    std::shared_ptr<const Witness> copy = handed;
    handed.reset();
    drainReleaser();
    EXPECT_EQ(freedOn->load(), std::thread::id()) << "a copy still holds it";
    copy.reset();
    drainReleaser();
    EXPECT_NE(freedOn->load(), std::thread::id());
    EXPECT_NE(freedOn->load(), std::this_thread::get_id());
}

// Giving the heap back keeps the allocator locked for long after a large run, so it waits while any
// work that fills the window holds it off, and happens by itself once nothing does.
TEST(ListBoxRelease, TheHeapIsGivenBackOnlyOnceNoWorkHoldsItOff)
{
    drainReleaser();
    const unsigned long long before = heapReturns();

    HeapReturnHold hold = holdHeapReturn();
    HeapReturnHold second = holdHeapReturn();
    auto witness = std::make_shared<const Witness>();
    const auto freedOn = witness->freedOn;
    std::shared_ptr<const Witness> handed = releasedOffThread(std::move(witness));
    handed.reset();
    drainReleaser();
    EXPECT_NE(freedOn->load(), std::thread::id()) << "freed while held off";
    EXPECT_EQ(heapReturns(), before) << "given back while held off";

    hold.reset();
    drainReleaser();
    EXPECT_EQ(heapReturns(), before) << "one hold is still alive";
    second.reset();
    drainReleaser();
    EXPECT_EQ(heapReturns(), before + 1);

    // Without anyone waiting for it, after a quiet moment.
    release(std::vector<int>(1000));
    QDeadlineTimer patience(60000);
    while (heapReturns() == before + 1 && !patience.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(heapReturns(), before + 2);
}
