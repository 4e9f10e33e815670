#pragma once

// Frees, on a thread of its own, what the user-interface thread lets go of. Hundreds of thousands of
// list rows, or the hundreds of megabytes of a past audit reader run, take long enough to free that
// the window would stand still; and memory that other threads allocated is slow to free while they
// allocate more. Once what was handed over has been freed and no work holds it off, the heap that
// freeing left empty is given back to the system, so that a reload does not leave the process holding
// two runs' worth.
//
//     qmk::release(std::move(rows));                      // destroyed on the releaser's thread
//     state = qmk::releasedOffThread(result->state);      // the object goes there with its last copy
//
// Whatever is handed over must own everything it holds and be used by nobody else afterwards: list
// rows, record buffers, immutable snapshots. Never a QObject.
//
// It may be used until the process ends, by static objects too: at exit its thread frees what it
// was handed and ends, and what is handed over after that is freed at once, where it is let go of.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace qmk {

namespace releaser {
struct Garbage {
    virtual ~Garbage() = default;
};
template <typename T>
struct Held final : Garbage {
    explicit Held(T v) : value(std::move(v)) {}
    T value;
};
void hand(std::unique_ptr<Garbage> garbage);
}  // namespace releaser

template <typename T>
void release(T&& value)
{
    using Value = std::remove_cvref_t<T>;
    releaser::hand(std::make_unique<releaser::Held<Value>>(Value(std::forward<T>(value))));
}

// A copy of `object` that, once it and every copy made of it are gone, hands `object` to the releaser:
// the last reference may drop on any thread, the object is never freed there.
template <typename T>
std::shared_ptr<const T> releasedOffThread(std::shared_ptr<const T> object)
{
    if (!object)
        return object;
    const T* raw = object.get();
    return std::shared_ptr<const T>(raw, [held = std::move(object)](const T*) mutable { release(std::move(held)); });
}

// While a hold is alive the freed heap is not given back yet. Giving it back keeps the allocator locked
// for a tenth of a second and more after a run of millions of records; a window adding rows meanwhile
// would wait on that lock. Work that fills the window takes a hold; once the last one goes, and nothing
// takes one again for a moment, the heap is given back.
//
//     heapHold_ = qmk::holdHeapReturn();   // dropped (reset) when the work is done
using HeapReturnHold = std::shared_ptr<const void>;
HeapReturnHold holdHeapReturn();

// Waits until everything handed over so far has been freed and, where no hold is alive, the heap
// given back (benchmarks, tests).
void drainReleaser();

// How many times the heap has been given back so far (tests).
unsigned long long heapReturns();

// Sets the heap up for work that allocates and frees hundreds of megabytes in blocks of a few hundred
// kilobytes (the audit reader's runs). Called before such work; the first call counts, later ones do
// nothing. What the releaser frees is still given back to the system.
void prepareHeapForBulkWork();
// Lets the calling thread's heap grow by `bytes` later without a change of the mapping for each page:
// a thread's heap otherwise grows a page at a time, a system call each, which a thread that makes
// tens of megabytes of small texts pays tens of thousands of times. Takes no memory.
void reserveThreadHeap(std::size_t bytes);

}  // namespace qmk
