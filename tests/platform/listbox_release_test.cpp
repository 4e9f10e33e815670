// What the window lets go of in bulk is freed on the releaser's thread, never on the window's own:
// the rows of a long list cleared, and a shared object whose last copy goes anywhere.

#include "common/test_support.h"

#include "platform/listbox.h"
#include "platform/releaser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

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
