#include "auditview/matterchangefill.h"

#include "audit/auditclientindex.h"
#include "audit/task.h"
#include "platform/releaser.h"
#include "platform/text.h"

#include <QElapsedTimer>
#include <QHashFunctions>
#include <QThread>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace qmk::auditview {

const std::array<MatterChangeKind, 4> kMatterChangeKinds{{
    {AuditKind::Basic, "boxMatterBasicChangesAddRow", "lblFilterFirstMattersVisible"},
    {AuditKind::Slip, "boxMatterSlipChangesAddRow", "lblFilterFirstSlipsVisible"},
    {AuditKind::Invoice, "boxMatterInvoiceChangesAddRow", "lblFilterFirstInvoicesVisible"},
    {AuditKind::Payment, "boxMatterPaymentChangesAddRow", "lblFilterFirstPaymentsVisible"},
}};

namespace {

// A batch goes out at this many rows or after this long, whichever comes first, so that the lists
// grow steadily while a sparse choice is walked.
constexpr size_t kBatchRows = 1000;
constexpr qint64 kBatchNs = 15'000'000;

// A record's leading fields as they stand in the snapshot's UTF-8 text: nothing is converted for
// the records a fill leaves out.
struct RecordView {
    QByteArrayView client, matter, change, user;
};

std::optional<RecordView> viewRecord(QByteArrayView text)
{
    constexpr qsizetype kSeparatorSize = 4;  // "{==}"
    std::array<QByteArrayView, 4> fields;
    qsizetype from = 0;
    for (QByteArrayView& field : fields) {
        const qsizetype at = auditSeparatorIndex(text, from);
        if (at < 0)
            return std::nullopt;  // fewer than five fields is no record
        field = text.sliced(from, at - from);
        from = at + kSeparatorSize;
    }
    return RecordView{fields[0], fields[1], fields[2], fields[3]};
}

bool isAscii(QByteArrayView text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Equality with one text, letter case ignored; compared byte by byte when both sides are ASCII,
// where that is the same as the full comparison.
class SameText {
public:
    explicit SameText(QString text) : text_(std::move(text)), ascii_(text_.toLatin1()), isAscii_(isAscii(text_.toUtf8())) {}
    bool operator()(QByteArrayView utf8) const
    {
        if (isAscii_ && isAscii(utf8))
            return utf8.size() == ascii_.size() && qstrnicmp(utf8.data(), utf8.size(), ascii_.constData(), ascii_.size()) == 0;
        return QString::fromUtf8(utf8).compare(text_, Qt::CaseInsensitive) == 0;
    }

private:
    QString text_;
    QByteArray ascii_;
    bool isAscii_;
};

}  // namespace

bool MatterChangeChoice::sameAs(const MatterChangeChoice& other) const
{
    return matters == other.matters && everyClient == other.everyClient &&
           (matters != Matters::One || textEquals(matter, other.matter)) &&
           (everyClient || textEquals(client, other.client));
}

namespace {

// A text as a tag, taken over rather than shared: a shared text is counted up and down again, two
// atomic steps that each wait for every write before them.
QVariant tagOf(QString&& text)
{
    QVariant tag(QMetaType::fromType<QString>());
    *static_cast<QString*>(tag.data()) = std::move(text);
    return tag;
}

}  // namespace

ListRow matterChangeRow(AuditFields record, QString sortKey)
{
    ListRow row;
    row.cells.resize(2);
    ListCell& change = row.cells[0];
    change.helpTag = record.changeText;
    change.text = std::move(record.changeText);
    change.tag = tagOf(std::move(record.matter));
    ListCell& user = row.cells[1];
    user.text = std::move(record.changedBy);
    user.tag = tagOf(std::move(sortKey));
    return row;
}

namespace {

// Which records a choice shows, decided on the record's text as it is stored. Read-only once made,
// so the threads that build rows share one.
class RecordRule {
public:
    explicit RecordRule(const MatterChangeChoice& choice)
        : choice_(choice), client_(choice.client), clientLevel_(kClientLevelMatter), matter_(choice.matter)
    {
    }
    // clientKnown: the record is of the chosen client already (found through the index by client).
    bool shown(const RecordView& r, AuditKind kind, bool clientKnown = false) const
    {
        using Matters = MatterChangeChoice::Matters;
        if (!choice_.everyClient && !clientKnown && !client_(r.client))
            return false;
        switch (choice_.matters) {
        case Matters::ClientLevel:
            return kind == AuditKind::Payment && clientLevel_(r.matter);
        case Matters::All:
            return !clientLevel_(r.matter);
        case Matters::One:
            return matter_(r.matter);
        }
        return false;
    }

private:
    const MatterChangeChoice choice_;
    const SameText client_;
    const SameText clientLevel_;
    const SameText matter_;
};

// The records of a kind a fill looks at: every one, or those of the chosen client as the snapshot's
// index by client has them.
struct Walk {
    std::span<const quint32> clientRows;
    bool byClient = false;
    qsizetype size(const AuditRecordList& records) const
    {
        return byClient ? static_cast<qsizetype>(clientRows.size()) : records.size();
    }
    qsizetype record(qsizetype i) const { return byClient ? clientRows[static_cast<size_t>(i)] : i; }
};

// One step of a fill: a kind's notice, or the rows of one stretch of its walk.
struct FillStep {
    size_t kind;
    bool notice = false;
    bool guarded = false;
    qsizetype from = 0, to = 0;  // places [from, to) of the walk, from the last down
};

// A stretch of a walk over every record, and one over a client's records, nearly all of which
// become rows: short enough that the first rows come soon and the helpers end together.
constexpr qsizetype kStretch = 4096;
constexpr qsizetype kClientStretch = 1024;

// Matters and users come again and again: each is made into text once per helper, and the rows
// share it. A text's bytes are kept beside it: comparing them with the record the text first came
// from would wait for memory long left behind.
class RepeatedTexts {
public:
    QString operator()(QByteArrayView utf8)
    {
        if (slots_.empty())
            slots_.assign(kMask + 1, 0);  // here, where a failure is the stretch's
        const size_t hash = qHash(utf8);
        const std::string_view bytes(utf8.data(), static_cast<size_t>(utf8.size()));
        for (size_t at = hash & kMask;; at = (at + 1) & kMask) {
            const quint16 slot = slots_[at];
            if (slot == 0) {
                QString text = QString::fromUtf8(utf8);
                if (texts_.size() < kMost) {
                    texts_.push_back({hash, std::string(bytes), text});
                    slots_[at] = static_cast<quint16>(texts_.size());
                }
                return text;
            }
            const Known& known = texts_[slot - 1];
            if (known.hash == hash && known.bytes == bytes)
                return known.text;
        }
    }

private:
    // Open addressing, never more than half full, so that a look-up reads a slot or two.
    static constexpr size_t kMost = 1024;
    static constexpr size_t kMask = 2 * kMost - 1;
    struct Known {
        size_t hash;
        std::string bytes;
        QString text;
    };
    std::vector<Known> texts_;
    std::vector<quint16> slots_;  // 0: free, else 1 + the text's place
};

struct SharedTexts {
    RepeatedTexts matters, users;
};

// The rows of a stretch, newest first. A fill that was given up ends the stretch early: the window
// waits for the stretches under way before it starts the next fill.
std::vector<std::unique_ptr<ListRow>> rowsOf(const AuditRecordList& records, const Walk& walk, const RecordRule& rule,
                                             AuditKind kind, qsizetype from, qsizetype to, SharedTexts& shared,
                                             const std::atomic<bool>& abandoned)
{
    std::vector<std::unique_ptr<ListRow>> rows;
    if (walk.byClient)
        rows.reserve(static_cast<size_t>(to - from));  // nearly all of them shown
    // One client's records lie far apart in the snapshot, each a wait for memory of its own: the
    // places of the next few are looked up and their bytes asked for while the ones before are made.
    constexpr qsizetype kGroup = 16;
    struct Place {
        QByteArrayView text, key;
    };
    std::array<Place, kGroup> group, next;
    auto lookUp = [&](std::array<Place, kGroup>& places, qsizetype top) {
        for (qsizetype n = 0; n < kGroup && top - n >= from; ++n) {
            const qsizetype i = walk.record(top - n);
            Place& p = places[static_cast<size_t>(n)];
            p.text = records.textUtf8(i);
            p.key = records.keyUtf8(i);
            __builtin_prefetch(p.text.data());
            __builtin_prefetch(p.text.data() + 64);
            __builtin_prefetch(p.key.data() + p.key.size() - 1);
        }
    };
    lookUp(next, to - 1);
    for (qsizetype top = to - 1; top >= from; top -= kGroup) {
        if (abandoned.load(std::memory_order_relaxed))
            return {};
        std::swap(group, next);
        if (top - kGroup >= from)
            lookUp(next, top - kGroup);
        for (qsizetype n = 0; n < kGroup && top - n >= from; ++n) {
            const Place& p = group[static_cast<size_t>(n)];
            const std::optional<RecordView> record = viewRecord(p.text);
            if (!record || !rule.shown(*record, kind, walk.byClient))
                continue;
            AuditFields fields;
            fields.matter = shared.matters(record->matter);
            fields.changeText = QString::fromUtf8(record->change);
            fields.changedBy = shared.users(record->user);
            rows.push_back(std::make_unique<ListRow>(matterChangeRow(std::move(fields), textFromUtf8(p.key))));
        }
    }
    return rows;
}

// Threads that build rows for every fill, kept from one fill to the next. The C library gives each
// thread a heap of its own and grows it a page, and a system call, at a time: threads made afresh for
// each fill grew theirs again while the rows of the last fill were still being freed.
class RowBuilders {
public:
    static RowBuilders& instance()
    {
        static RowBuilders builders;
        return builders;
    }

    ~RowBuilders()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Runs the job on a free thread, or on a new one when none is free. A job that cannot be given
    // a thread is not taken (the error is raised).
    void run(std::function<void()> job)
    {
        {
            const std::lock_guard lock(mutex_);
            if (jobs_.size() >= idle_)
                threads_.emplace_back([this] { serve(); });
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void serve()
    {
        // About what a thread's share of a large fill's rows takes: opened once, not a page at a time.
        reserveThreadHeap(std::size_t(16) << 20);
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (stopping_)
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;  // threads waiting for a job
    bool stopping_ = false;
};

}  // namespace

void fillMatterChanges(Task& task, const AuditSnapshotPtr& snapshot, const MatterChangeChoice& choice)
{
    prepareHeapForBulkWork();
    const bool everything = choice.everyClient && choice.matters == MatterChangeChoice::Matters::All;
    const RecordRule rule(choice);

    // The notice of each kind, then its records from the newest, a stretch at a time. One client's
    // records are found through the index by client: the fill costs what that client has.
    std::vector<FillStep> steps;
    std::array<Walk, kMatterChangeKinds.size()> walks;
    for (size_t k = 0; k < kMatterChangeKinds.size(); ++k) {
        const AuditKind kind = kMatterChangeKinds[k].kind;
        const qsizetype count = snapshot->list(kind).size();
        const bool guarded = everything && count >= kMatterChangeGuard;
        steps.push_back({k, true, guarded});
        if (guarded || (choice.matters == MatterChangeChoice::Matters::ClientLevel && kind != AuditKind::Payment))
            continue;  // nothing of this kind is shown
        if (const AuditClientIndex* index = snapshot->clientIndex(kind); index && !choice.everyClient)
            walks[k] = Walk{index->rowsOf(choice.client), true};
        const qsizetype stretch = walks[k].byClient ? kClientStretch : kStretch;
        for (qsizetype to = walks[k].size(snapshot->list(kind)); to > 0; to -= stretch)
            steps.push_back({k, false, false, std::max<qsizetype>(0, to - stretch), to});
    }

    // Helper threads turn the stretches into rows, each taking the next stretch not yet taken; the
    // fill posts them in order as they are done. Three quarters of the machine's cores build rows (the
    // window's thread, which only inserts them, keeps the rest), a few stretches ahead of the fill at
    // most, on threads kept for every fill.
    std::vector<std::promise<std::vector<std::unique_ptr<ListRow>>>> built(steps.size());
    std::vector<std::future<std::vector<std::unique_ptr<ListRow>>>> rowsOfStep;
    rowsOfStep.reserve(steps.size());
    for (auto& promise : built)
        rowsOfStep.push_back(promise.get_future());
    std::atomic<size_t> nextStep{0};
    std::atomic<size_t> posted{0};  // the steps the fill has taken from the helpers
    std::atomic<bool> abandoned{false};
    const int helperCount = std::max(1, QThread::idealThreadCount() * 3 / 4);
    const size_t ahead = 2 * static_cast<size_t>(helperCount);
    auto help = [&] {
        SharedTexts shared;
        while (!abandoned.load(std::memory_order_acquire)) {
            const size_t i = nextStep.fetch_add(1);
            if (i >= steps.size())
                return;
            // Never far ahead of the window: what a stopped fill built and nobody took is freed
            // while the window waits for the fill to end.
            while (i >= posted.load(std::memory_order_acquire) + ahead) {
                if (abandoned.load(std::memory_order_acquire))
                    return;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            const FillStep& step = steps[i];
            if (step.notice)
                continue;
            const AuditKind kind = kMatterChangeKinds[step.kind].kind;
            try {
                built[i].set_value(rowsOf(snapshot->list(kind), walks[step.kind], rule, kind, step.from, step.to, shared,
                                           abandoned));
            } catch (...) {
                built[i].set_exception(std::current_exception());
            }
        }
    };
    // The fill ends, however it ends, once its helpers have left its stretches.
    struct Helpers {
        explicit Helpers(std::atomic<bool>& a) : abandoned(a) {}
        std::atomic<bool>& abandoned;
        std::mutex mutex;
        std::condition_variable left;
        int working = 0;
        ~Helpers()
        {
            abandoned.store(true, std::memory_order_release);
            std::unique_lock lock(mutex);
            left.wait(lock, [&] { return working == 0; });
        }
    } helpers{abandoned};
    for (int n = helperCount; n > 0; --n) {
        {
            const std::lock_guard lock(helpers.mutex);
            ++helpers.working;
        }
        auto job = [&] {
            try {
                help();
            } catch (...) {
                // Never reached: each stretch's error goes to its promise. A builder thread must not
                // end on one all the same.
            }
            const std::lock_guard lock(helpers.mutex);
            if (--helpers.working == 0)
                helpers.left.notify_all();
        };
        try {
            RowBuilders::instance().run(job);
        } catch (...) {
            {
                const std::lock_guard lock(helpers.mutex);
                --helpers.working;
            }
            if (n == helperCount)
                throw;  // not a single helper: the fill fails
            break;      // fewer helpers build them
        }
    }

    auto batch = std::make_shared<std::vector<std::unique_ptr<ListRow>>>();
    size_t batchKind = 0;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    auto post = [&] {
        if (batch->empty())
            return;
        task.UpdateUI({{QString::fromLatin1(kMatterChangeKinds[batchKind].rowKey), QVariant::fromValue(batch)}});
        batch = std::make_shared<std::vector<std::unique_ptr<ListRow>>>();
        sinceBatch.restart();
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const FillStep& step = steps[i];
        if (step.kind != batchKind)
            post();
        batchKind = step.kind;
        if (step.notice) {
            task.UpdateUI({{QString::fromLatin1(kMatterChangeKinds[step.kind].noticeKey), step.guarded}});
            posted.store(i + 1, std::memory_order_release);
            continue;
        }
        while (rowsOfStep[i].wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
            task.yield();
        std::vector<std::unique_ptr<ListRow>> rows = rowsOfStep[i].get();
        posted.store(i + 1, std::memory_order_release);
        if (batch->empty() && rows.size() >= kBatchRows) {
            *batch = std::move(rows);
        } else {
            batch->reserve(batch->size() + rows.size());
            std::move(rows.begin(), rows.end(), std::back_inserter(*batch));
        }
        if (batch->size() >= kBatchRows || (!batch->empty() && sinceBatch.nsecsElapsed() > kBatchNs))
            post();
        task.yield();
    }
    post();
}

}  // namespace qmk::auditview
