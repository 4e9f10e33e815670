#include "audit/auditreader.h"

#include "audit/auditclientindex.h"
#include "audit/auditfolder.h"
#include "audit/auditrecord.h"
#include "audit/audittime.h"
#include "audit/task.h"
#include "platform/text.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace qmk {

namespace {

// Posts through the task, coalescing what a fast run would otherwise flood the user interface with:
// progress values at most every interval (the last one always gets through before any other key),
// matter rows in batches.
class Poster {
public:
    Poster(Task& task, int intervalMs, int batch) : task_(task), intervalMs_(intervalMs), batch_(std::max(1, batch))
    {
        clock_.start();
    }

    void post(const QString& key, const QVariant& value)
    {
        flush();
        task_.UpdateUI({{key, value}});
    }

    // The page's keys for a file about to be read. Each is posted on its own when every post counts;
    // otherwise in one post, and only what changed since the last file.
    void fileStart(bool consolidated, qint64 size)
    {
        using namespace auditkeys;
        if (intervalMs_ <= 0) {
            task_.UpdateUI({{barFileVisible, consolidated}});
            if (consolidated) {
                task_.UpdateUI({{barFileMax, size}});
                task_.UpdateUI({{barFileValue, qint64(0)}});
            }
            for (const QString& key : {TabPanel2Visible, whlLoadingVisible, pBarAuditDBVisible, lblLoadingVisible})
                task_.UpdateUI({{key, key != TabPanel2Visible}});
            return;
        }
        QVariantHash map;
        if (!fileShown_ || *fileShown_ != consolidated)
            map.insert(barFileVisible, consolidated);
        fileShown_ = consolidated;
        if (consolidated) {
            map.insert(barFileMax, size);
            map.insert(barFileValue, qint64(0));
        }
        if (!reading_) {
            reading_ = true;
            map.insert(TabPanel2Visible, false);
            for (const QString& key : {whlLoadingVisible, pBarAuditDBVisible, lblLoadingVisible})
                map.insert(key, true);
        }
        if (!map.isEmpty())
            task_.UpdateUI(std::move(map));
    }

    void progress(const QString& key, qint64 value)
    {
        (key == auditkeys::pBarAuditDBValue ? folderValue_ : fileValue_) = value;
        if (intervalMs_ <= 0 || clock_.elapsed() - lastProgress_ >= intervalMs_)
            flushProgress();
    }

    void matterRow(AuditMatterRow row)
    {
        if (matters_.isEmpty())
            firstMatter_ = clock_.elapsed();
        matters_.push_back(std::move(row));
        if (intervalMs_ <= 0 || matters_.size() >= batch_ || clock_.elapsed() - firstMatter_ >= intervalMs_)
            flushMatters();
    }

    void flush()
    {
        flushProgress();
        flushMatters();
    }

    int batch() const { return batch_; }
    bool everyValue() const { return intervalMs_ <= 0; }

private:
    void flushProgress()
    {
        if (folderValue_) {
            const qint64 v = *folderValue_;
            folderValue_.reset();
            task_.UpdateUI({{auditkeys::pBarAuditDBValue, v}});
        }
        if (fileValue_) {
            const qint64 v = *fileValue_;
            fileValue_.reset();
            task_.UpdateUI({{auditkeys::barFileValue, v}});
        }
        lastProgress_ = clock_.elapsed();
    }

    void flushMatters()
    {
        if (matters_.isEmpty())
            return;
        AuditMatterRows rows;
        rows.swap(matters_);
        task_.UpdateUI({{auditkeys::boxMattersAddRow, QVariant::fromValue(rows)}});
    }

    Task& task_;
    const int intervalMs_;
    const int batch_;
    QElapsedTimer clock_;
    qint64 lastProgress_ = -1'000'000;
    std::optional<qint64> folderValue_;
    std::optional<qint64> fileValue_;
    AuditMatterRows matters_;
    qint64 firstMatter_ = 0;
    std::optional<bool> fileShown_;  // the file bar's visibility last posted
    bool reading_ = false;           // the page was put into its reading state
};

// What one read of one file gives, before it is filed.
struct FileOutcome {
    bool opened = false;
    AuditFileResult result;
    std::array<AuditRecordList, kAuditKindCount> records;
    std::vector<qint64> ends;  // of every record read, for the file's progress
    struct Matter {
        qsizetype record;  // the first record that names it
        QString matter;
        QString client;
    };
    std::vector<Matter> matters;  // distinct within the file, letter case ignored
    QStringList clients;          // distinct within the file, letter case ignored
};

struct FileJob {
    QString path;
    qint64 from = 0;
};

// A name's form for "met before" tests, letter case ignored.
QString folded(const QString& name)
{
    return name.toCaseFolded();
}

// Adds a name to the names met in a file unless it was met before, letter case ignored. Names
// repeat from record to record exactly, so the exact bytes are looked up first, without a copy.
class NamesMet {
public:
    // The name, when it is new.
    std::optional<QString> meet(QByteArrayView name)
    {
        if (exact_.contains(QByteArray::fromRawData(name.data(), name.size())))
            return std::nullopt;
        exact_.insert(name.toByteArray());
        QString text = QString::fromUtf8(name);
        const QString key = folded(text);
        if (foldedNames_.contains(key))
            return std::nullopt;
        foldedNames_.insert(key);
        return text;
    }

private:
    QSet<QByteArray> exact_;
    QSet<QString> foldedNames_;
};

void readOne(const FileJob& job, AuditFileReader& reader, const AuditTimeTexts& times, const std::atomic<bool>& stop,
             const std::function<void(const QString&)>& beforeOpen, FileOutcome& out)
{
    if (beforeOpen)
        beforeOpen(job.path);
    if (!reader.open(job.path, job.from))
        return;
    out.opened = true;
    AuditRecordList all;
    std::vector<std::vector<quint32>> byKind(kAuditKindCount);
    NamesMet matters;
    NamesMet clients;
    static const QByteArray clientLevel = kClientLevelMatter.toUtf8();
    static const QByteArray noMatter = kNoMatter.toUtf8();
    static const QByteArray noClient = kNoClient.toUtf8();
    // The display text is about as long as the deciphered record, three quarters of its base64.
    const qint64 left = std::max<qint64>(0, QFileInfo(job.path).size() - job.from);
    all.reserve(0, static_cast<qsizetype>(std::min<qint64>(left * 4 / 5, qint64(1) << 29)));
    AuditFileRecord record;
    QByteArray display;
    QByteArray key;
    while (reader.next(record)) {
        if (stop.load(std::memory_order_relaxed))
            return;
        const qsizetype index = static_cast<qsizetype>(out.ends.size());
        out.ends.push_back(record.end);
        const std::optional<AuditFieldViews> fields = splitAuditRecordUtf8(record.text);
        if (!fields)
            continue;
        const AuditKind kind = auditKindOfUtf8((*fields)[4]);
        if (kind != AuditKind::Other) {
            byKind[static_cast<size_t>(kind)].push_back(static_cast<quint32>(all.size()));
            times.textsUtf8(record.text, display, key);
            all.appendUtf8(display, key);
        }
        const QByteArrayView matter = (*fields)[1];
        const QByteArrayView client = (*fields)[0];
        if (matter != clientLevel && matter != noMatter)
            if (std::optional<QString> name = matters.meet(matter))
                out.matters.push_back({index, std::move(*name), QString::fromUtf8(client)});
        if (client != noClient && !client.isEmpty())
            if (std::optional<QString> name = clients.meet(client))
                out.clients.push_back(std::move(*name));
    }
    out.result = reader.result();
    reader.close();
    all.squeeze();
    for (int k = 0; k < kAuditKindCount; ++k)
        out.records[static_cast<size_t>(k)] = AuditRecordList::pick(all, byKind[static_cast<size_t>(k)]);
}

// Deciphers the files to read on worker threads, several at once, while the run files them in
// listing order. The run waits for a file with stop points, so a stop is never held up by a worker.
class FileReaders {
public:
    FileReaders(std::vector<FileJob> jobs, int threads, QLocale locale, QDate today,
                std::function<void(const QString&)> beforeOpen)
        : jobs_(std::move(jobs)), outcomes_(jobs_.size()), done_(jobs_.size(), false), locale_(std::move(locale)),
          today_(today), beforeOpen_(std::move(beforeOpen))
    {
        // One core is left to the user-interface thread, which applies what the run posts.
        int n = threads > 0 ? threads : QThread::idealThreadCount() - 1;
        n = std::clamp(n, 1, std::max(1, static_cast<int>(jobs_.size())));
        if (jobs_.empty())
            return;
        workers_.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            workers_.emplace_back([this] { work(); });
    }

    ~FileReaders()
    {
        stop_.store(true);
        for (std::thread& t : workers_)
            t.join();
    }

    // The outcome of job i, once it is ready; the run's stop points are passed while it waits.
    FileOutcome take(size_t i, Task& task)
    {
        std::unique_lock lock(mutex_);
        while (!done_[i]) {
            ready_.wait_for(lock, std::chrono::milliseconds(10));
            lock.unlock();
            task.yield();
            lock.lock();
        }
        return std::move(outcomes_[i]);
    }

private:
    void work()
    {
        // Made once per thread: a locale's date and time forms take long to look up.
        AuditFileReader reader;
        const AuditTimeTexts times(locale_, today_);
        for (;;) {
            const size_t i = next_.fetch_add(1);
            if (i >= jobs_.size() || stop_.load())
                return;
            FileOutcome out;
            readOne(jobs_[i], reader, times, stop_, beforeOpen_, out);
            {
                std::lock_guard lock(mutex_);
                outcomes_[i] = std::move(out);
                done_[i] = true;
            }
            ready_.notify_all();
        }
    }

    const std::vector<FileJob> jobs_;
    std::vector<FileOutcome> outcomes_;
    std::vector<bool> done_;
    const QLocale locale_;
    const QDate today_;
    const std::function<void(const QString&)> beforeOpen_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::thread> workers_;
};

enum class Action { Skip, Reuse, ReadAll, ReadOn };

Action actionFor(const AuditFolderEntry& entry, const AuditFileBook* book)
{
    if (!entry.isAuditFile())
        return Action::Skip;
    if (!book)
        return Action::ReadAll;
    if (entry.size == book->size && entry.modified == book->modified)
        return Action::Reuse;
    // Audit files only ever grow; one that is shorter, or the same size with another time, was
    // replaced in place and is read again whole.
    if (entry.size > book->size && book->offset <= book->size)
        return Action::ReadOn;
    return Action::ReadAll;
}

// The distinct client names of the books, after those of base, ascending.
QStringList mergedClients(const QStringList& base, const std::vector<const AuditFileBook*>& books)
{
    QSet<QString> seen;
    QStringList clients = base;
    for (const QString& client : base)
        seen.insert(folded(client));
    for (const AuditFileBook* book : books)
        for (const QString& client : book->clients) {
            const QString key = folded(client);
            if (!seen.contains(key)) {
                seen.insert(key);
                clients.push_back(client);
            }
        }
    std::stable_sort(clients.begin(), clients.end(), [](const QString& a, const QString& b) {
        const int c = textCompare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return clients;
}

}  // namespace

AuditClientPopupPost auditClientPopup(const QStringList& clients, qint64 savedIndex, const QString& savedText)
{
    AuditClientPopupPost out;
    QSet<QString> posted;
    for (const QString& name : clients) {
        if (posted.contains(name))
            continue;
        posted.insert(name);
        out.rows.push_back(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    // Rows 0 and 1 are "ALL" and the separator. The saved client is looked for by its text, so a
    // new client sorting before it does not move the selection to another one.
    const int rows = 2 + static_cast<int>(out.rows.size());
    if (savedIndex >= 2) {
        const qsizetype at = out.rows.indexOf(savedText);
        if (at >= 0) {
            out.select = 2 + static_cast<int>(at);
            return out;
        }
    }
    qint64 index = std::clamp<qint64>(savedIndex, 0, rows - 1);
    if (index == 1)
        index = 0;
    out.select = static_cast<int>(index);
    return out;
}

void loadAuditClients(Task& task, const QStringList& clients, qint64 savedIndex, const QString& savedText)
{
    const AuditClientPopupPost popup = auditClientPopup(clients, savedIndex, savedText);
    task.UpdateUI({{auditkeys::popClientAddTopRows, QString()}});
    for (const QString& row : popup.rows)
        task.UpdateUI({{auditkeys::popClientAddRow, row}});
    task.UpdateUI({{auditkeys::popClientSelectRow, popup.select}});
}

bool consolidationDue(const QString& lastConsolidation, const QDateTime& now)
{
    if (lastConsolidation.isEmpty())
        return true;
    const QDate date = QDate::fromString(lastConsolidation.trimmed(), Qt::ISODate);
    if (!date.isValid())
        return true;
    return QDateTime(date, QTime(0, 0)).secsTo(now) > 3'456'000;
}

void thrAuditDB_Run(Task& task, const AuditRunInput& in)
{
    using namespace auditkeys;
    Poster post(task, in.progressIntervalMs, in.rowBatch);
    post.post(addMatterTitleLines, QString());

    const AuditReaderStatePtr previous = in.previous ? in.previous : std::make_shared<const AuditReaderState>();
    auto state = std::make_shared<AuditReaderState>();
    auto result = std::make_shared<AuditRunResult>();
    state->unreadableTold = previous->unreadableTold;

    // The matters the list shows already are not offered again.
    QSet<QString> seenMatters;
    for (const QString& m : in.listedMatters)
        seenMatters.insert(folded(m));

    // Records read in this run, for a snapshot that only grows.
    std::array<std::vector<const AuditRecordList*>, kAuditKindCount> added;
    std::vector<std::shared_ptr<const AuditFileBook>> keepAlive;
    bool onlyGrown = true;  // no file dropped, shrunk or replaced: the old snapshot stays valid
    std::vector<const AuditFileBook*> booksInOrder;
    std::vector<const AuditFileBook*> booksRead;  // this run's

    const AuditFolderListing listing = in.folder.isEmpty() ? AuditFolderListing{} : listAuditFolder(in.folder);
    if (!listing.exists) {
        // No folder (or a share that went away): nothing is read and what is held stays.
        state->files = previous->files;
        for (const auto& [id, book] : state->files)
            booksInOrder.push_back(book.get());
    } else {
        result->folderFound = true;
        result->fileCount = listing.childCount();
        post.post(pBarAuditDBMax, listing.childCount());

        // What to do with each child, and the files to decipher, in listing order.
        std::vector<Action> actions(listing.entries.size(), Action::Skip);
        std::vector<const AuditFileBook*> books(listing.entries.size(), nullptr);
        std::vector<FileJob> jobs;
        std::vector<size_t> jobOf(listing.entries.size(), 0);
        std::set<AuditFileId> ids;
        for (size_t i = 0; i < listing.entries.size(); ++i) {
            const AuditFolderEntry& e = listing.entries[i];
            if (!e.isAuditFile())
                continue;
            const AuditFileId id{e.device, e.inode};
            // A second name of the same file is filed once.
            if (!ids.insert(id).second)
                continue;
            const auto found = previous->files.find(id);
            books[i] = found == previous->files.end() ? nullptr : found->second.get();
            actions[i] = actionFor(e, books[i]);
            if (actions[i] == Action::ReadAll || actions[i] == Action::ReadOn) {
                jobOf[i] = jobs.size();
                jobs.push_back({e.path, actions[i] == Action::ReadOn ? books[i]->offset : 0});
            }
        }
        for (const auto& [id, book] : previous->files)
            if (!ids.count(id))
                onlyGrown = false;  // vanished

        const QDate today = in.now.isValid() ? in.now.date() : QDate::currentDate();
        FileReaders readers(std::move(jobs), in.threads, in.locale, today, in.beforeOpen);
        for (size_t i = 0; i < listing.entries.size(); ++i) {
            post.progress(pBarAuditDBValue, static_cast<qint64>(i + 1));
            const AuditFolderEntry& e = listing.entries[i];
            const AuditFileId id{e.device, e.inode};
            if (actions[i] == Action::Reuse) {
                state->files[id] = previous->files.at(id);
                booksInOrder.push_back(books[i]);
            } else if (actions[i] != Action::Skip) {
                post.fileStart(e.fileClass == AuditFileClass::Consolidated, e.size);
                result->fileRead = true;

                FileOutcome out = readers.take(jobOf[i], task);
                if (!out.opened) {
                    if (books[i])
                        onlyGrown = false;
                    // Gone since the listing: nothing to tell. Otherwise told once, tried every run.
                    if (QFileInfo::exists(e.path) && !state->unreadableTold.contains(e.name)) {
                        state->unreadableTold.insert(e.name);
                        result->unreadable.push_back(e.name);
                    }
                    task.yield();
                    continue;
                }
                state->unreadableTold.remove(e.name);

                size_t nextMatter = 0;
                const size_t records = out.ends.size();
                for (size_t r = 0; r < records; ++r) {
                    // The clock is asked now and then, not for every record.
                    if (post.everyValue() || r % 64 == 63 || r + 1 == records)
                        post.progress(barFileValue, out.ends[r]);
                    for (; nextMatter < out.matters.size() && out.matters[nextMatter].record == qsizetype(r);
                         ++nextMatter) {
                        const FileOutcome::Matter& m = out.matters[nextMatter];
                        const QString key = folded(m.matter);
                        if (seenMatters.contains(key))
                            continue;
                        seenMatters.insert(key);
                        post.matterRow({m.matter, m.matter, m.client});
                    }
                    task.yield();
                }

                auto book = std::make_shared<AuditFileBook>();
                book->name = e.name;
                book->offset = out.result.offset;
                book->size = out.result.size;
                book->modified = e.modified;
                book->state = out.result.state;
                const bool readOn = actions[i] == Action::ReadOn;
                if (readOn) {
                    book->clients = books[i]->clients;
                    for (int k = 0; k < kAuditKindCount; ++k) {
                        book->records[size_t(k)] = books[i]->records[size_t(k)];
                        book->records[size_t(k)].appendList(out.records[size_t(k)]);
                    }
                    for (const QString& c : out.clients)
                        if (!std::any_of(book->clients.begin(), book->clients.end(),
                                         [&](const QString& have) { return folded(have) == folded(c); }))
                            book->clients.push_back(c);
                } else {
                    if (books[i])
                        onlyGrown = false;
                    book->records = out.records;
                    book->clients = out.clients;
                }
                // The new records alone, for merging into the last snapshot.
                auto fresh = std::make_shared<AuditFileBook>();
                fresh->records = std::move(out.records);
                for (int k = 0; k < kAuditKindCount; ++k)
                    added[size_t(k)].push_back(&fresh->records[size_t(k)]);
                keepAlive.push_back(fresh);
                state->files[id] = book;
                booksInOrder.push_back(book.get());
                booksRead.push_back(book.get());
            }
            task.yield();
        }
        post.flush();
    }

    // The new snapshot: the last one when nothing changed, the last one with this run's records
    // merged in when files only grew, otherwise gathered afresh from every file held. Either way the
    // same as a fresh full read.
    const bool nothingNew = onlyGrown && std::all_of(added.begin(), added.end(), [](const auto& parts) {
        return std::all_of(parts.begin(), parts.end(), [](const AuditRecordList* l) { return l->empty(); });
    });
    auto snapshot = std::make_shared<AuditSnapshot>();
    std::vector<qsizetype> newClientRows;  // where the new client changes stand in the new list
    auto build = [&](int k) {
        const auto kind = static_cast<AuditKind>(k);
        if (onlyGrown) {
            const AuditRecordList fresh = AuditRecordList::gatherCanonical(added[size_t(k)]);
            snapshot->list(kind) =
                fresh.empty() ? previous->snapshot->list(kind)
                              : AuditRecordList::mergeCanonical(previous->snapshot->list(kind), fresh,
                                                                kind == AuditKind::Client ? &newClientRows : nullptr);
        } else {
            std::vector<const AuditRecordList*> parts;
            for (const AuditFileBook* book : booksInOrder)
                parts.push_back(&book->records[size_t(k)]);
            snapshot->list(kind) = AuditRecordList::gatherCanonical(parts);
        }
        indexAuditClients(*snapshot, *previous->snapshot, kind);
    };
    if (!nothingNew) {
        // The five kinds are independent: each is sorted on a thread of its own.
        std::vector<std::jthread> kinds;
        for (int k = 1; k < kAuditKindCount; ++k)
            kinds.emplace_back(build, k);
        build(0);
        kinds.clear();  // joins
    }
    task.yield();
    state->snapshot = nothingNew ? previous->snapshot : AuditSnapshotPtr(snapshot);
    // Files that only grew lose no client: the names held stay, and only the files read add any.
    state->clients = onlyGrown ? mergedClients(previous->clients, booksRead) : mergedClients({}, booksInOrder);
    result->state = state;
    // Rows are inserted one by one, which only pays for a few; a client record that fell away is only
    // removed by filling the list again.
    result->refillClientChanges =
        !(in.clientChangesShown && onlyGrown && newClientRows.size() <= static_cast<size_t>(post.batch()));

    // Only the keys that came in this run need a look when files only grew.
    auto plainKeys = [](const AuditRecordList& list) {
        for (qsizetype i = 0; i < list.size(); ++i)
            for (char c : list.keyUtf8(i))
                if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == ' '))
                    return false;
        return true;
    };
    if (onlyGrown) {
        state->clientKeysPlain = previous->clientKeysPlain;
        for (const AuditRecordList* fresh : added[size_t(AuditKind::Client)])
            state->clientKeysPlain = state->clientKeysPlain && plainKeys(*fresh);
    } else {
        state->clientKeysPlain = plainKeys(state->snapshot->list(AuditKind::Client));
    }
    result->clientKeysPlain = state->clientKeysPlain;

    // Installed before the keys that lead the page to read it; nothing of it changes afterwards.
    post.post(auditRunResult, QVariant::fromValue(AuditRunResultPtr(result)));
    loadAuditClients(task, state->clients, in.popClientListIndex, in.popClientText);

    const AuditRecordList& changes = state->snapshot->list(AuditKind::Client);
    auto changeRow = [&changes](qsizetype i) -> std::optional<AuditClientChangeRow> {
        const std::optional<AuditFieldViews> fields = splitAuditRecordUtf8(changes.textUtf8(i));
        if (!fields)
            return std::nullopt;
        return AuditClientChangeRow{QString::fromUtf8((*fields)[2]), QString::fromUtf8((*fields)[3]), changes.key(i)};
    };
    if (!result->refillClientChanges) {
        // Newest first: the row of record i counts from the end.
        AuditClientChangeInserts inserts;
        for (auto it = newClientRows.rbegin(); it != newClientRows.rend(); ++it)
            if (std::optional<AuditClientChangeRow> row = changeRow(*it))
                inserts.push_back({changes.size() - 1 - *it, std::move(*row)});
        if (!inserts.isEmpty())
            post.post(boxClientChangesInsertRows, QVariant::fromValue(inserts));
    } else {
        // Every client change held, newest first, in batches.
        AuditClientChangeRows rows;
        for (qsizetype i = changes.size() - 1; i >= 0; --i) {
            if (std::optional<AuditClientChangeRow> row = changeRow(i))
                rows.push_back(std::move(*row));
            if (rows.size() >= post.batch()) {
                post.post(boxClientChangesAddRow, QVariant::fromValue(rows));
                rows.clear();
            }
            task.yield();
        }
        if (!rows.isEmpty())
            post.post(boxClientChangesAddRow, QVariant::fromValue(rows));
    }
    if (result->fileRead)
        post.post(boxMattersListIndex, std::max<qint32>(in.selMatter, 0));
    // After every refill, not only the first: a reload's rows would otherwise keep the posted order.
    post.post(boxClientChangesSort, QString());
    if (consolidationDue(in.lastConsolidation, in.now))
        post.post(SetupConsolidate, QString());
}

}  // namespace qmk
