#include "audit/auditreader.h"
#include "audit/consolidationjournal.h"

#include "audit/auditclientindex.h"
#include "audit/auditdir.h"
#include "audit/auditfolder.h"
#include "audit/auditrecord.h"
#include "audit/claimsettlement.h"
#include "audit/audittime.h"
#include "audit/orderedworkers.h"
#include "audit/consolidation.h"
#include "audit/largeblocks.h"
#include "audit/task.h"
#include "platform/releaser.h"
#include "platform/text.h"

#include <QHashFunctions>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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
    QString error;  // why it could not be opened, in the system's words
    AuditFileResult result;
    std::array<AuditRecordList, kAuditKindCount> records;  // in file order
    // The same records in canonical order, in runs (one for each piece the file was read in): sorted
    // where they are in the cache, so that the run only merges them into the snapshot.
    std::vector<std::array<AuditRecordList, kAuditKindCount>> sorted;
    bool clientKeysPlain = true;  // every client change's key is digits and punctuation
    std::vector<qint64> ends;  // of every record read, for the file's progress
    // The matters, as UTF-8 in one buffer: a file names hundreds, of which a run lists few new ones,
    // so only those become text, on the run's thread.
    struct Matter {
        qsizetype record;  // the first record that names it
        quint32 at;        // in names: the matter, its folded form, then the record's client
        quint32 matterBytes, foldedBytes, clientBytes;
    };
    // Distinct, letter case ignored, and none that a file or piece filed earlier and read on the same
    // thread named (NamesMet::meetFirst): the run knows such a matter by the time it files this one.
    std::vector<Matter> matters;
    QByteArray names;
    QStringList clients;  // distinct within the file, letter case ignored

    QByteArrayView matter(const Matter& m) const { return QByteArrayView(names).sliced(m.at, m.matterBytes); }
    QByteArrayView foldedMatter(const Matter& m) const
    {
        return QByteArrayView(names).sliced(m.at + m.matterBytes, m.foldedBytes);
    }
    QByteArrayView client(const Matter& m) const
    {
        return QByteArrayView(names).sliced(m.at + m.matterBytes + m.foldedBytes, m.clientBytes);
    }
    // Read on from the book's offset (the same file, its fingerprint still there), else from 0.
    bool readOn = false;
    qint64 from = 0;
    AuditFileStatus status;  // of the file read, looked at before its bytes
    AuditFileFingerprint fingerprint;  // of what was read, up to the offset reached
    // The file listed left every name of the folder before it was opened (a compression published its
    // records and removed its claim, or someone deleted it): what it held is where the listing did not
    // look. What stands under its name now, if anything, was read instead.
    bool lost = false;
};

// The runs whose claims a pass has met, by their ids: a file renamed into a claim after the listing is
// opened under the claim's name straight away (the name holds the run and the inode), without reading
// the folder's names for it. Shared by the reading threads.
class ClaimRuns {
public:
    std::vector<QByteArray> ids() const
    {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    void add(const QByteArray& id)
    {
        std::lock_guard lock(mutex_);
        if (!id.isEmpty() && std::find(ids_.begin(), ids_.end(), id) == ids_.end())
            ids_.push_back(id);
    }

private:
    mutable std::mutex mutex_;
    std::vector<QByteArray> ids_;
};

struct FileJob {
    QString folder;
    QByteArray rawName;
    QString path;  // for beforeOpen
    // Set for a file read before: it is read on from the fingerprint's offset when it is still that
    // file, else whole.
    std::optional<AuditFileId> id;
    AuditFileId listed;  // the file the listing found under the name
    std::atomic<bool>* passLost = nullptr;  // a file of the pass was lost (FileOutcome::lost)
    ClaimRuns* claimRuns = nullptr;
    AuditFileFingerprint expect;
    qint64 bytes = 0;  // about what there is to read, for the count of reading threads
    qint64 from = 0;   // where a read of the whole file starts (the listing's recordsFrom)
};

// Makes the pages of a block just allocated resident at once (where the system can), ahead of writing
// it through.
void populatePages(const char* block, qsizetype bytes)
{
    static const auto page = static_cast<quintptr>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<quintptr>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<quintptr>(block) + static_cast<quintptr>(bytes)) & ~(page - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// Equal bytes, compared inline: the comparison of views is a call for every field of every record.
bool sameBytes(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && (a.isEmpty() || std::memcmp(a.data(), b.data(), size_t(a.size())) == 0);
}

// Hashes std::string and std::string_view alike, so that a set of strings is searched by a view.
struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
};

// A client change's key that is digits and punctuation, as SQL date-times are.
bool plainKey(QByteArrayView key)
{
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == ' '; });
}

// Every client change's key is plain.
bool plainClientKeys(const AuditRecordList& list)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (!plainKey(list.keyUtf8(i)))
            return false;
    return true;
}

// The fingerprint of the bytes [0, offset) of an open file: its first and its last bytes. With a base,
// of the bytes [base, base + offset), as a file copied there would give it.
AuditFileFingerprint fingerprintOf(const QFile& file, qint64 offset, qint64 base = 0)
{
    AuditFileFingerprint print;
    print.offset = offset;
    if (offset <= 0)
        return print;
    const qint64 headEnd = std::min(offset, kAuditFingerprintWindow);
    const qint64 tailFrom = std::max(headEnd, offset - kAuditFingerprintWindow);
    QByteArray bytes(headEnd + (offset - tailFrom), Qt::Uninitialized);
    // A file that no longer holds the bytes has no fingerprint that any book matches.
    if (!preadFully(file.handle(), bytes.data(), headEnd, base) ||
        !preadFully(file.handle(), bytes.data() + headEnd, offset - tailFrom, base + tailFrom))
        return print;
    // Two fast hashes under different seeds: the fingerprint guards against accident, not against
    // someone forging a file, and is never stored.
    const size_t halves[2] = {qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), 0x51a7e0c1),
                              qHashBits(bytes.constData(), static_cast<size_t>(bytes.size()), 0x2b9d4f37)};
    print.hash = QByteArray(reinterpret_cast<const char*>(halves), sizeof halves);
    return print;
}

AuditFileId idOf(const AuditFileStatus& st)
{
    return {st.device, st.inode, st.bornNs};
}

// Opens the file the listing found under a job's name. A compression renames the files it claims, and
// gives a claim back under the name it had or a new one, at any moment: a file no longer under its name
// is looked for by its identity under every name of the folder now. Its records are read there, once,
// since whatever this listing holds of them stands under that identity. When it has no name left, `lost`
// is set, and whatever file stands under the name now is given (the pass is read again). Null with the
// system's reason when the name stands but cannot be opened.
std::unique_ptr<QFile> openListed(const FileJob& job, FileOutcome& out)
{
    bool absent = false;
    std::unique_ptr<QFile> named = openAuditChild(job.folder, job.rawName, &out.error, &absent);
    if (named) {
        if (!auditFileStatus(*named, out.status, &out.error))
            return {};
        if (idOf(out.status) == job.listed)
            return named;
    } else if (!absent) {
        return {};
    }
    const AuditFileStatus namedStatus = out.status;
    for (const QByteArray& run : job.claimRuns->ids()) {
        std::unique_ptr<QFile> file = openAuditChild(job.folder, claimedAuditName(run, job.listed.inode));
        if (file && auditFileStatus(*file, out.status) && idOf(out.status) == job.listed)
            return file;
    }
    // Once a file of the pass is lost, the pass is read again: no other is looked for.
    for (int look = 0; look < 3 && !job.passLost->load(); ++look) {
        const QByteArray now = auditChildNameOf(job.folder, job.listed.device, job.listed.inode, job.listed.bornNs);
        if (now.isEmpty())
            break;
        std::unique_ptr<QFile> file = openAuditChild(job.folder, now);
        if (file && auditFileStatus(*file, out.status) && idOf(out.status) == job.listed) {
            job.claimRuns->add(claimRunId(now));
            return file;
        }
    }
    job.passLost->store(true);
    out.lost = true;
    out.status = namedStatus;
    return named;
}

// Opens a job's file and decides where its read starts: from the book's offset only when it is the very
// file of the book and what was read of it is still there.
std::unique_ptr<QFile> openJob(const FileJob& job, FileOutcome& out)
{
    std::unique_ptr<QFile> file = openListed(job, out);
    if (!file)
        return {};
    const AuditFileStatus& st = out.status;
    out.readOn = job.id && *job.id == idOf(st) && st.size >= job.expect.offset &&
                 fingerprintOf(*file, job.expect.offset) == job.expect;
    out.from = out.readOn ? job.expect.offset : job.from;
    return file;
}

// The fingerprint of what a read of a job's file covers, up to the offset it reached.
AuditFileFingerprint fingerprintOfRead(const FileJob& job, const FileOutcome& out, const QFile& file)
{
    return out.readOn && out.result.offset == job.expect.offset ? job.expect : fingerprintOf(file, out.result.offset);
}

// A name's form for "met before" tests, letter case ignored.
QString folded(const QString& name)
{
    return name.toCaseFolded();
}

// An ASCII letter folded: what case folding makes of it.
char foldedAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// The folded form of a name as UTF-8, into out (replaced): ASCII by hand, the rest through the text.
void foldUtf8(QByteArrayView name, QByteArray& out)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        out = folded(QString::fromUtf8(name)).toUtf8();
        return;
    }
    out.resize(name.size());
    std::transform(name.begin(), name.end(), out.begin(), foldedAscii);
}

// The same of a name held as text, as the bytes foldUtf8() makes of its UTF-8.
std::string foldedUtf8(const QString& name)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii)
        return folded(name).toStdString();
    std::string out(static_cast<size_t>(name.size()), '\0');
    std::transform(name.begin(), name.end(), out.begin(),
                   [](QChar c) { return foldedAscii(static_cast<char>(c.unicode())); });
    return out;
}

// Names by their bytes, each numbered from 0 in the order first met: no heap object per name, and
// kept by its thread from file to file.
class NameIds {
public:
    // Names are short: eight bytes at a time and a final mix, inline, rather than the library's
    // seeded hash, which costs a call and a setup for every name of every record.
    static size_t hashOf(QByteArrayView name)
    {
        const char* p = name.data();
        qsizetype n = name.size();
        quint64 h = quint64(n) * 0x9e3779b97f4a7c15ull;
        for (; n >= 8; p += 8, n -= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 29;
        }
        if (n > 0) {
            quint64 w = 0;
            std::memcpy(&w, p, size_t(n));
            h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return static_cast<size_t>(h);
    }
    // Asks for the slot of a name (by its hash) to be fetched while the thread does other work: the
    // table is small, but the stream of records pushes it out of the cache between two looks.
    void expect(size_t hash) const
    {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    // The name's number; a name not met before gets the next one. `hash` is hashOf(name).
    quint32 idOf(QByteArrayView name, size_t hash)
    {
        if (slots_.empty() || (entries_.size() + 1) * 2 > slots_.size())
            grow();
        // A slot holds a number plus one (0: empty) under the hash's high bits, with the name's size
        // and first sixteen bytes: the slot fetched ahead tells a short name without a look elsewhere.
        const quint64 tag = quint64(hash >> 32) << 32;
        const Slot wanted{tag, quint64(name.size()), headOf(name)};
        size_t at = hash & (slots_.size() - 1);
        for (; slots_[at].key != 0; at = (at + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[at];
            if ((slot.key & ~quint64(0xffffffff)) != tag || slot.size != wanted.size || slot.head != wanted.head)
                continue;
            const auto id = static_cast<quint32>(slot.key - 1);
            if (name.size() <= kHeadBytes ||
                std::memcmp(bytes_.constData() + entries_[id].at + kHeadBytes, name.data() + kHeadBytes,
                            size_t(name.size() - kHeadBytes)) == 0)
                return id;
        }
        const auto id = static_cast<quint32>(entries_.size());
        slots_[at] = wanted;
        slots_[at].key = tag | (quint64(id) + 1);
        entries_.push_back({hash, static_cast<qsizetype>(bytes_.size()), name.size()});
        bytes_.append(name);
        return id;
    }
    QByteArrayView name(quint32 id) const { return QByteArrayView(bytes_).sliced(entries_[id].at, entries_[id].size); }
    size_t size() const { return entries_.size(); }

private:
    static constexpr qsizetype kHeadBytes = 16;
    struct Head {
        quint64 a = 0, b = 0;
        bool operator==(const Head&) const = default;
    };
    static Head headOf(QByteArrayView name)
    {
        quint64 words[2] = {0, 0};
        if (!name.isEmpty())
            std::memcpy(words, name.data(), size_t(std::min(name.size(), kHeadBytes)));
        return {words[0], words[1]};
    }
    struct alignas(32) Slot {
        quint64 key = 0;  // 0: empty
        quint64 size = 0;
        Head head;
    };
    struct Entry {
        size_t hash;
        qsizetype at;
        qsizetype size;
    };

    void grow()
    {
        slots_.assign(std::max<size_t>(64, slots_.size() * 2), Slot{});
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            size_t at = e.hash & (slots_.size() - 1);
            while (slots_[at].key != 0)
                at = (at + 1) & (slots_.size() - 1);
            slots_[at] = {(quint64(e.hash >> 32) << 32) | (quint64(i) + 1), quint64(e.size),
                          headOf(QByteArrayView(bytes_).sliced(e.at, e.size))};
        }
    }

    QByteArray bytes_;
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
};

// The names a reading thread met, exactly and letter case ignored, and which of them the current unit
// (a file, or a piece of one) named. Files name the same clients and matters over and over: a form is
// folded once per thread, and a unit only stamps the names it meets.
struct NamesMet {
    NameIds exact;
    NameIds folded;
    std::vector<quint32> foldedOf;  // by exact number
    std::vector<quint32> metIn;     // by folded number: the last unit that met it
    // By folded number: of the units this thread read that named it, where the first one in filing
    // order is filed (0: none), for meetFirst.
    std::vector<quint64> firstFiled;
    std::vector<QString> texts;     // by exact number, made when first asked for
    quint32 unit = 0;
    quint64 filedAt = 0;
    QByteArray scratch;

    // The next unit read, and where the run files it (above 0): a thread mostly takes units in filing
    // order, but a piece of an earlier file may come after a later file.
    void nextUnit(quint64 filed)
    {
        ++unit;
        filedAt = filed;
    }
    // True when the name is new in the unit, letter case ignored; `id` is then its exact number.
    // `hash` is NameIds::hashOf(name).
    bool meet(QByteArrayView name, size_t hash, quint32& id)
    {
        id = exact.idOf(name, hash);
        return meetNumbered(id);
    }
    // The same for a name whose exact number the caller asked for already.
    bool meetNumbered(quint32 id)
    {
        // Names are also numbered without being met (every record's client is): those are folded
        // when first met.
        for (auto k = static_cast<quint32>(foldedOf.size()); k <= id; ++k) {
            foldUtf8(exact.name(k), scratch);
            foldedOf.push_back(folded.idOf(scratch, NameIds::hashOf(scratch)));
        }
        const quint32 f = foldedOf[id];
        if (f >= metIn.size())
            metIn.resize(f + 1, 0);
        if (metIn[f] == unit)
            return false;
        metIn[f] = unit;
        return true;
    }
    // True when the name is new in the unit and no unit this thread read that is filed before this one
    // named it, letter case ignored: the run knows such a name by the time it files this unit.
    bool meetFirst(QByteArrayView name, size_t hash, quint32& id)
    {
        const bool inUnit = meet(name, hash, id);
        if (!inUnit)
            return false;
        const quint32 f = foldedOf[id];
        if (f >= firstFiled.size())
            firstFiled.resize(f + 1, 0);
        if (firstFiled[f] != 0 && firstFiled[f] < filedAt)
            return false;
        firstFiled[f] = filedAt;
        return true;
    }
    QByteArrayView foldedName(quint32 id) const { return folded.name(foldedOf[id]); }
    // The name as text, shared by every file that names it.
    const QString& text(quint32 id)
    {
        if (id >= texts.size())
            texts.resize(exact.size());
        if (texts[id].isNull())
            texts[id] = QString::fromUtf8(exact.name(id));
        return texts[id];
    }
};

// What a reading thread keeps from file to file.
struct ReaderScratch {
    NamesMet matters;
    NamesMet clients;
    QByteArray display;
    QByteArray key;
    AuditTimeTexts::Memory times;  // the last date read, from record to record
    std::vector<std::vector<quint32>> byKind = std::vector<std::vector<quint32>>(kAuditKindCount);
    std::vector<quint32> clientsMet;
    std::vector<quint32> clientNumbers;  // auditClientNumber() by exact client number, where known

    quint32 clientNumber(quint32 exactId, QByteArrayView client)
    {
        if (exactId >= clientNumbers.size())
            clientNumbers.resize(size_t(exactId) + 1, kAuditNoClientField);
        quint32& number = clientNumbers[exactId];
        if (number == kAuditNoClientField)
            number = auditClientNumber(client);
        return number;
    }
};

// Where the run files piece `piece` of job `job` (a file read whole is its piece 0), as NamesMet takes it.
quint64 filedAt(size_t job, size_t piece)
{
    return (quint64(job) + 1) << 32 | quint64(piece);
}

// Reads the records of an open reader, about `bytes` bytes of them (what its lists are sized for), into
// out: their ends, records by kind (in file order and sorted, one run), matters and clients, and the
// reader's result. False when stopped part-way; out is then incomplete.
bool readRecords(AuditFileReader& reader, qint64 bytes, quint64 filed, const AuditTimeTexts& times,
                 const std::atomic<bool>& stop, ReaderScratch& scratch, FileOutcome& out)
{
    AuditRecordList all;
    scratch.matters.nextUnit(filed);
    scratch.clients.nextUnit(filed);
    for (std::vector<quint32>& rows : scratch.byKind)
        rows.clear();
    std::vector<quint32>& clientsMet = scratch.clientsMet;  // in the order first met
    clientsMet.clear();
    static const QByteArray clientLevel = kClientLevelMatter.toUtf8();
    static const QByteArray noMatter = kNoMatter.toUtf8();
    static const QByteArray noClient = kNoClient.toUtf8();
    // The display text is about as long as the deciphered record, three quarters of its base64.
    // A record takes a few hundred bytes of the file: room for the entries of records of half that
    // size, so that the list is not copied as it grows (it lives only until its kinds are picked).
    // Sized for a piece's worth at most: a file's size promises no records (a sparse gigabyte of zeros
    // ends the read at its first byte), and what holds more grows as its records come.
    constexpr qint64 kSizedForAtMost = qint64(64) << 20;
    const qint64 sizedFor = std::clamp<qint64>(bytes, 0, kSizedForAtMost);
    const qint64 expected = sizedFor / 128;
    all.reserve(static_cast<qsizetype>(expected), static_cast<qsizetype>(sizedFor * 4 / 5));
    out.ends.reserve(out.ends.size() + static_cast<size_t>(expected));
    // Its pages are faulted in with one call rather than one fault each as the texts reach them; those
    // of a very large file as the texts come, so that a stop is not held up.
    constexpr qsizetype kPopulateAtOnce = qsizetype(64) << 20;
    if (!all.buffers().empty())
        populatePages(all.buffers().back().constData(), std::min(all.buffers().back().capacity(), kPopulateAtOnce));
    AuditFileRecord record;
    while (reader.next(record)) {
        if (stop.load(std::memory_order_relaxed))
            return false;
        const qsizetype index = static_cast<qsizetype>(out.ends.size());
        out.ends.push_back(record.end);
        const std::optional<AuditFieldViews> fields = splitAuditRecordUtf8(record.text);
        if (!fields)
            continue;
        const QByteArrayView matter = (*fields)[1];
        const QByteArrayView client = (*fields)[0];
        const bool namesMatter = !sameBytes(matter, clientLevel) && !sameBytes(matter, noMatter);
        const bool namesClient = !sameBytes(client, noClient) && !client.isEmpty();
        const size_t matterHash = namesMatter ? NameIds::hashOf(matter) : 0;
        // Every record filed carries its client's number, a client or not.
        const size_t clientHash = NameIds::hashOf(client);
        if (namesMatter)
            scratch.matters.exact.expect(matterHash);
        scratch.clients.exact.expect(clientHash);
        const AuditKind kind = auditKindOfUtf8((*fields)[4]);
        if (kind != AuditKind::Other)
            times.textsUtf8(record.text, (*fields)[2], scratch.display, scratch.key, scratch.times);
        // Looked up once the name's slot, asked for above, had the time texts' while to come in.
        const quint32 clientId = scratch.clients.exact.idOf(client, clientHash);
        if (kind != AuditKind::Other) {
            scratch.byKind[static_cast<size_t>(kind)].push_back(static_cast<quint32>(all.size()));
            // The display text starts with the record's own client field.
            all.appendUtf8(scratch.display, scratch.key, scratch.clientNumber(clientId, client));
            if (kind == AuditKind::Client && out.clientKeysPlain)
                out.clientKeysPlain = plainKey(scratch.key);
        }
        quint32 id = 0;
        if (namesMatter && scratch.matters.meetFirst(matter, matterHash, id)) {
            const QByteArrayView foldedMatter = scratch.matters.foldedName(id);
            out.matters.push_back({index, static_cast<quint32>(out.names.size()), static_cast<quint32>(matter.size()),
                                   static_cast<quint32>(foldedMatter.size()), static_cast<quint32>(client.size())});
            out.names.append(matter);
            out.names.append(foldedMatter);
            out.names.append(client);
        }
        if (namesClient && scratch.clients.meetNumbered(clientId))
            clientsMet.push_back(clientId);
    }
    out.clients.reserve(static_cast<qsizetype>(clientsMet.size()));
    for (quint32 id : clientsMet)
        out.clients.push_back(scratch.clients.text(id));
    out.result = reader.result();
    reader.close();
    all.squeeze();
    std::array<AuditRecordList, kAuditKindCount>& sorted = out.sorted.emplace_back();
    for (size_t k = 0; k < kAuditKindCount; ++k) {
        out.records[k] = AuditRecordList::pick(all, scratch.byKind[k]);
        sorted[k] = out.records[k];
        sorted[k].sortCanonically();
    }
    return true;
}

// Adds the outcome of the next piece of a file, read up to `end`, to the pieces before it, as one read
// of the file would have found it. `clientsMet` holds the folded clients of out. False when the piece
// stopped short of its end: nothing after it belongs to the read.
bool joinPiece(FileOutcome& out, FileOutcome&& piece, qint64 end, QSet<QString>& clientsMet)
{
    const bool whole = joinAuditPiece(out.result, piece.result, end);
    const auto before = static_cast<qsizetype>(out.ends.size());
    out.ends.insert(out.ends.end(), piece.ends.begin(), piece.ends.end());
    const auto namesBefore = static_cast<quint32>(out.names.size());
    for (FileOutcome::Matter m : piece.matters) {
        m.record += before;
        m.at += namesBefore;
        out.matters.push_back(m);
    }
    out.names.append(piece.names);
    for (size_t k = 0; k < kAuditKindCount; ++k) {
        if (out.records[k].empty())
            out.records[k] = std::move(piece.records[k]);
        else
            out.records[k].appendList(piece.records[k]);
    }
    for (auto& run : piece.sorted)
        out.sorted.push_back(std::move(run));
    out.clientKeysPlain = out.clientKeysPlain && piece.clientKeysPlain;
    for (const QString& c : piece.clients) {
        const QString key = folded(c);
        if (!clientsMet.contains(key)) {
            clientsMet.insert(key);
            out.clients.push_back(c);
        }
    }
    return whole;
}

// What a reading thread's heap is opened to at its start: about its share of a large folder's records.
constexpr std::size_t kThreadHeapReserve = std::size_t(48) << 20;

// Deciphers the files to read on worker threads, several at once, while the run files them in
// listing order. A file with more than splitBytes to read is cut at record boundaries into pieces of
// about pieceBytes, read on several threads through the descriptor held open, and joined in order:
// the run gets the outcome a read of the whole on one thread gives. The run waits for a file with
// stop points, so a stop is never held up by a worker.
class FileReaders {
public:
    FileReaders(std::vector<FileJob> jobs, int threads, QLocale locale, QDate today,
                std::function<void(const QString&)> beforeOpen, qint64 splitBytes, qint64 pieceBytes)
        : jobs_(std::move(jobs)), slots_(jobs_.size()), locale_(std::move(locale)), today_(today),
          beforeOpen_(std::move(beforeOpen)), splitBytes_(splitBytes), pieceBytes_(std::max<qint64>(1, pieceBytes)),
          folder_(currentAuditDir())
    {
        // One core is left to the user-interface thread, which applies what the run posts.
        int n = threads > 0 ? threads : QThread::idealThreadCount() - 1;
        size_t units = 0;  // files, and pieces of the files read in pieces
        for (const FileJob& job : jobs_)
            units += splitBytes_ > 0 && job.bytes > splitBytes_ ? size_t(job.bytes / pieceBytes_) + 1 : 1;
        n = std::clamp(n, 1, static_cast<int>(std::clamp<size_t>(units, 1, 1024)));
        if (jobs_.empty())
            return;
        workers_.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            workers_.emplace_back([this] { work(); });
    }

    ~FileReaders()
    {
        {
            std::lock_guard lock(mutex_);
            stop_.store(true);
        }
        work_.notify_all();
        for (std::thread& t : workers_)
            t.join();
    }

    // The outcome of job i, once it is ready; the run's stop points are passed while it waits.
    FileOutcome take(size_t i, Task& task)
    {
        std::unique_lock lock(mutex_);
        waitingFor_ = i;
        auto until = [&](auto ready) {
            while (!ready()) {
                ready_.wait_for(lock, std::chrono::milliseconds(10));
                lock.unlock();
                task.yield();
                lock.lock();
            }
        };
        Slot& slot = slots_[i];
        until([&] { return slot.decided; });
        FileOutcome out = std::move(slot.out);
        if (!slot.file)
            return out;
        const std::shared_ptr<QFile> file = slot.file;
        QSet<QString> clientsMet;
        bool whole = true;
        for (size_t k = 0; whole; ++k) {
            until([&] { return k < slot.pieces.size() ? slot.pieces[k].done : slot.cut; });
            if (k == slot.pieces.size())
                break;
            // Pieces are only added, which leaves this one in place.
            Piece& piece = slot.pieces[k];
            lock.unlock();
            whole = joinPiece(out, std::move(piece.out), piece.end, clientsMet);
            lock.lock();
        }
        // A piece that stopped short (the file was cut short under the read) leaves the later ones
        // unread or being read: they keep the file. A matter that only such a later piece named may then
        // be held back by its thread from a later file until the next run, which reads the file again.
        if (whole)
            slot.file.reset();
        lock.unlock();
        out.fingerprint = fingerprintOfRead(jobs_[i], out, *file);
        return out;
    }

private:
    struct Piece {
        qint64 from = 0;
        qint64 end = 0;
        // Where the whole records the cut walked over end in it: the last piece runs to the file's end
        // whatever follows its records (a tail being written, damage, a region of zeros).
        qint64 walked = 0;
        bool done = false;
        FileOutcome out;
    };
    // What the workers found of one job, under mutex_.
    struct Slot {
        // The outcome stands: the file was read whole, could not be read, or is being cut into pieces
        // and out holds what opening it found.
        bool decided = false;
        FileOutcome out;
        std::shared_ptr<QFile> file;  // a file read in pieces, held open until they are joined
        std::deque<Piece> pieces;     // in file order
        bool cut = false;             // every piece is known
    };

    void work()
    {
        lowerThreadPriority();
        reserveThreadHeap(kThreadHeapReserve);
        const AuditDirScope inFolder(folder_);
        // Made once per thread: a locale's date and time forms take long to look up.
        AuditFileReader reader;
        const AuditTimeTexts times(locale_, today_);
        ReaderScratch scratch;
        for (;;) {
            size_t job = 0;
            std::optional<size_t> piece;
            {
                std::unique_lock lock(mutex_);
                // Pieces first: they belong to a file the run files before any file not yet opened.
                work_.wait(lock, [&] { return stop_.load() || !pending_.empty() || next_ < jobs_.size() || opening_ == 0; });
                if (stop_.load())
                    return;
                if (!pending_.empty()) {
                    std::tie(job, piece) = pending_.front();
                    pending_.pop_front();
                } else if (next_ < jobs_.size()) {
                    job = next_++;
                    ++opening_;
                } else {
                    return;
                }
            }
            if (piece)
                readPiece(job, *piece, reader, times, scratch);
            else
                readFile(job, reader, times, scratch);
        }
    }

    void readFile(size_t i, AuditFileReader& reader, const AuditTimeTexts& times, ReaderScratch& scratch)
    {
        const FileJob& job = jobs_[i];
        FileOutcome out;
        if (beforeOpen_)
            beforeOpen_(job.path);
        std::unique_ptr<QFile> file = openJob(job, out);
        // Read at offsets through the descriptor the file holds, which stays open until the read ends.
        if (file && !reader.open(file->handle(), out.from)) {
            out.error = reader.errorString();
            file.reset();
        }
        const qint64 size = reader.result().size;
        if (file && splitBytes_ > 0 && size - out.from > splitBytes_) {
            out.opened = true;
            out.result = reader.result();
            reader.close();
            cut(i, std::move(file), std::move(out));
            return;
        }
        opened(i);
        if (file) {
            out.opened = true;
            if (!readRecords(reader, size - out.from, filedAt(i, 0), times, stop_, scratch, out))
                return;
            out.fingerprint = fingerprintOfRead(job, out, *file);
        }
        finish(i, [&](Slot& slot) {
            slot.out = std::move(out);
            slot.decided = true;
        });
    }

    // Cuts a file at record boundaries into pieces that any worker reads, as the boundaries are found.
    void cut(size_t i, std::unique_ptr<QFile> file, FileOutcome out)
    {
        const int fd = file->handle();
        const qint64 from = out.from;
        const qint64 size = out.result.size;
        finish(i, [&](Slot& slot) {
            slot.out = std::move(out);
            slot.file = std::move(file);
            slot.decided = true;
        });
        qint64 last = from;
        auto add = [&](qint64 end, qint64 walked, bool final) {
            {
                std::lock_guard lock(mutex_);
                Slot& slot = slots_[i];
                pending_.emplace_back(i, slot.pieces.size());
                slot.pieces.push_back({last, end, std::max(last, walked), false, {}});
                if (final) {
                    slot.cut = true;
                    --opening_;
                }
            }
            last = end;
            // One worker for a piece; every idle one once no more pieces come, so that they may end.
            if (final)
                work_.notify_all();
            else
                work_.notify_one();
        };
        const qint64 walked = cutAuditRecords(fd, from, size, pieceBytes_, [&](qint64 at) {
            add(at, at, false);
            return !stop_.load();
        });
        add(size, walked, true);
    }

    void readPiece(size_t i, size_t k, AuditFileReader& reader, const AuditTimeTexts& times, ReaderScratch& scratch)
    {
        qint64 from = 0, end = 0, walked = 0;
        std::shared_ptr<QFile> file;
        {
            std::lock_guard lock(mutex_);
            from = slots_[i].pieces[k].from;
            end = slots_[i].pieces[k].end;
            walked = slots_[i].pieces[k].walked;
            file = slots_[i].file;
        }
        FileOutcome out;
        if (!file || !reader.open(file->handle(), from, end)) {
            // A piece that cannot be read stops the file's read short there, as a read error would.
            out.result.offset = from;
            out.result.size = end;
            out.result.state = AuditFileState::Damaged;
            out.result.error = QStringLiteral("The file could not be read at byte %1: %2.").arg(from).arg(reader.errorString());
        } else if (!readRecords(reader, walked - from, filedAt(i, k), times, stop_, scratch, out)) {
            return;
        }
        finish(i, [&](Slot& slot) {
            slot.pieces[k].out = std::move(out);
            slot.pieces[k].done = true;
        });
    }

    // A file was found to be read whole, or could not be opened: no pieces will come of it.
    void opened(size_t)
    {
        {
            std::lock_guard lock(mutex_);
            --opening_;
        }
        work_.notify_all();
    }

    // Files what a worker made of job i, and wakes the run when it waits for it.
    template <typename Change>
    void finish(size_t i, Change change)
    {
        bool awaited = false;
        {
            std::lock_guard lock(mutex_);
            change(slots_[i]);
            // Files finish ahead of the one the run files next: waking it for those is only a cost.
            // Nor is it woken for each file it waits for, which would put it to sleep and wake it
            // again for nearly every file, but once the next few are all there (a file read in
            // pieces wakes it for each piece it joins).
            if (waitingFor_ == i && !slots_[i].pieces.empty()) {
                awaited = true;
            } else if (waitingFor_ <= i) {
                const size_t end = std::min(slots_.size(), waitingFor_ + kFilesPerWake);
                awaited = i < end && std::all_of(slots_.begin() + std::ptrdiff_t(waitingFor_),
                                                 slots_.begin() + std::ptrdiff_t(end),
                                                 [](const Slot& slot) { return slot.decided; });
            }
        }
        if (awaited)
            ready_.notify_all();
    }

    static constexpr size_t kFilesPerWake = 8;
    const std::vector<FileJob> jobs_;
    std::vector<Slot> slots_;
    size_t waitingFor_ = 0;  // the job the run waits for, under mutex_
    const QLocale locale_;
    const QDate today_;
    const std::function<void(const QString&)> beforeOpen_;
    const qint64 splitBytes_;
    const qint64 pieceBytes_;
    size_t next_ = 0;     // the next job to open, under mutex_
    int opening_ = 0;     // jobs opened whose pieces are not all known yet, under mutex_
    std::deque<std::pair<size_t, size_t>> pending_;  // pieces to read (job, piece), under mutex_
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;  // for the run
    std::condition_variable work_;   // for the workers
    std::vector<std::thread> workers_;
    const std::shared_ptr<const AuditDir> folder_;  // the run's, for the workers' reads
};

qint64 wallClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Skip: no audit file, or a second name of one. Reuse: unchanged, not opened. Check: unchanged as far
// as its status tells, but changed so shortly before the book was made that a later change could
// keep the same status; reused when its fingerprint still matches, else read on. ReadOn: changed,
// read on from the offset when the fingerprint still matches, else whole. ReadAll: new, or not the
// file of the book.
enum class Action { Skip, Reuse, Check, ReadOn, ReadAll };

Action actionFor(const AuditFolderEntry& entry, const AuditFileBook* book)
{
    if (!entry.isFirstAuditName())
        return Action::Skip;
    if (!book || book->id != AuditFileId{entry.device, entry.inode, entry.bornNs} || book->from != entry.recordsFrom)
        return Action::ReadAll;
    if (entry.size == book->size && entry.modifiedNs == book->modifiedNs && entry.changedNs == book->changedNs)
        return std::max(book->modifiedNs, book->changedNs) >= book->lookedNs - kAuditClockMarginNs ? Action::Check
                                                                                                       : Action::Reuse;
    // Audit files only ever grow: one shorter than what was read of it was cut or replaced.
    return entry.size >= book->offset ? Action::ReadOn : Action::ReadAll;
}

// Whether a file whose status says it is unchanged still holds what its book read: its identity and
// status once it is open, and its fingerprint.
bool stillAsBooked(const QString& folder, const AuditFileBook& book)
{
    const std::unique_ptr<QFile> file = openAuditChild(folder, book.rawName);
    AuditFileStatus st;
    return file && auditFileStatus(*file, st) && idOf(st) == book.id &&
           st.size == book.size && st.modifiedNs == book.modifiedNs && st.changedNs == book.changedNs &&
           fingerprintOf(*file, book.offset) == book.fingerprint;
}

// Checks the books of the entries at `indices` several at once: a check costs an open and two small
// reads, too little to hand each to the reading threads one by one.
std::vector<char> checkBooks(const QString& folder, const AuditFolderListing& listing,
                             const std::vector<const AuditFileBook*>& books, const std::vector<size_t>& indices,
                             int threads, const std::function<void(const QString&)>& beforeOpen)
{
    std::vector<char> still(indices.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&, held = currentAuditDir()] {
        const AuditDirScope inFolder(held);
        for (size_t k; (k = next.fetch_add(1)) < indices.size();) {
            if (beforeOpen)
                beforeOpen(listing.entries[indices[k]].path);
            still[k] = stillAsBooked(folder, *books[indices[k]]) ? 1 : 0;
        }
    };
    int n = threads > 0 ? threads : QThread::idealThreadCount() - 1;
    n = std::clamp(n, 1, static_cast<int>(indices.size() / 32) + 1);
    std::vector<std::jthread> helpers;
    for (int t = 1; t < n; ++t)
        helpers.emplace_back(work);
    work();
    return still;
}

// The distinct client names of the books, after those of base, ascending. A name is kept in the form
// a fresh read keeps, the first met in the listing: when a book read now names a client of base in
// another letter case, the form is looked up again in every book held, in listing order.
QStringList mergedClients(const QStringList& base, const std::vector<const AuditFileBook*>& books,
                          const std::vector<const AuditFileBook*>& inOrder)
{
    // Files name the same clients in the same forms: a form met before needs no folding.
    QHash<QString, qsizetype> at;  // folded name -> its place in clients
    QSet<QString> forms;           // every form met
    QStringList clients = base;
    for (qsizetype i = 0; i < base.size(); ++i) {
        at.insert(folded(base[i]), i);
        forms.insert(base[i]);
    }
    QSet<QString> otherForm;
    for (const AuditFileBook* book : books)
        for (const QString& client : book->clients) {
            if (forms.contains(client))
                continue;
            forms.insert(client);
            const QString key = folded(client);
            const auto found = at.constFind(key);
            if (found == at.constEnd()) {
                at.insert(key, clients.size());
                clients.push_back(client);
            } else if (clients[*found] != client) {
                otherForm.insert(key);
            }
        }
    QSet<QString> looked;
    for (auto book = inOrder.begin(); !otherForm.isEmpty() && book != inOrder.end(); ++book)
        for (const QString& client : (*book)->clients) {
            if (looked.contains(client))
                continue;
            looked.insert(client);
            const QString key = folded(client);
            if (otherForm.remove(key))
                clients[at.value(key)] = client;
        }
    std::stable_sort(clients.begin(), clients.end(), [](const QString& a, const QString& b) {
        const int c = textCompare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return clients;
}

// One run of the reader, in the steps that thrAuditDB_Run takes in turn: each leaves in the run what
// the later ones go on with. A stop ends it at any yield; what it holds then goes with it.
class ReaderRun {
public:
    ReaderRun(Task& task, const AuditRunInput& in)
        : task_(task), in_(in), post_(task, in.progressIntervalMs, in.rowBatch)
    {
        post_.post(auditkeys::addMatterTitleLines, QString());
        previous_ = in.previous ? in.previous : std::make_shared<const AuditReaderState>();
        state_ = std::make_shared<AuditReaderState>();
        result_ = std::make_shared<AuditRunResult>();
        state_->unreadableTold = previous_->unreadableTold;
        if (previous_->settlements)
            settlements_ = *previous_->settlements;
    }

    // The matters the list shows already are not offered again. Looked up by their folded UTF-8 bytes,
    // as the reading threads hand them over, without a copy. Thousands of them take a millisecond and
    // more to fold, so they are folded beside the listing, which takes longer; nothing looks at them
    // before the listing's files are read.
    void foldListedMatters()
    {
        auto fold = [this] {
            try {
                seenMatters_.reserve(static_cast<size_t>(in_.listedMatters.size()));
                for (const QString& m : in_.listedMatters)
                    seenMatters_.insert(foldedUtf8(m));
            } catch (...) {
                mattersFailed_ = std::current_exception();
            }
        };
        try {
            mattersFolder_ = std::jthread(fold);
        } catch (const std::system_error&) {
            fold();  // no thread to be had: folded here
        }
    }

    // A dead console's run, so that no record shows twice. What it settles by records (a damaged
    // journal's or mark's way out reads every audit file) is kept as the listing's is, and a stop asked
    // for meanwhile is not held up by it.
    void completeDeadConsolidation()
    {
        if (in_.folder.isEmpty())
            return;
        const SettlementScope settling(&settlements_, [this] { task_.yield(); });
        completeInterruptedConsolidation(in_.folder);
    }

    // False when there is no folder (or a share that went away).
    bool listFolder()
    {
        // Taken before the listing: every status the run looks at is younger than this.
        lookedNs_ = wallClockNs();
        if (!in_.folder.isEmpty()) {
            // The claims it settles were most likely settled by the run before; a read it cannot
            // spare still stops when the run is asked to.
            const SettlementScope settling(&settlements_, [this] {
                if (in_.beforeSettlementRead)
                    in_.beforeSettlementRead();
                task_.yield();
            });
            listing_ = listAuditFolder(in_.folder, [this] { task_.yield(); });
        }
        if (!listing_.exists) {
            result_->folderRefused = listing_.refused;
            return false;
        }
        result_->folderFound = true;
        // The same count as the reload check's, so that it finds no difference for any name.
        result_->fileCount = listing_.childCount();
        post_.post(auditkeys::pBarAuditDBMax, listing_.childCount());
        return true;
    }

    // Without a folder nothing is read, and what is held stays.
    void keepWhatIsHeld()
    {
        state_->files = previous_->files;
        for (const auto& [name, book] : state_->files)
            booksInOrder_.push_back(book.get());
    }

    // What to do with each child, and the files to open, in listing order. A file is known by its raw
    // name; a second name of a file (hard link) is not read again, and a symbolic link never.
    void planActions()
    {
        const size_t n = listing_.entries.size();
        actions_.assign(n, Action::Skip);
        books_.assign(n, nullptr);
        jobOf_.assign(n, 0);
        checked_.assign(n, 0);
        std::vector<size_t> toCheck;
        size_t booksFound = 0;
        for (size_t i = 0; i < n; ++i) {
            const AuditFolderEntry& e = listing_.entries[i];
            if (e.regular && isClaimedAuditName(e.rawName))
                claimRuns_.add(claimRunId(e.rawName));
            if (!e.isFirstAuditName())
                continue;
            const auto found = previous_->files.find(e.rawName);
            books_[i] = found == previous_->files.end() ? nullptr : found->second.get();
            booksFound += books_[i] ? 1 : 0;
            actions_[i] = actionFor(e, books_[i]);
            if (actions_[i] == Action::Check)
                toCheck.push_back(i);
        }
        // A file that passes its check is reused; one that does not is read on once its fingerprint is
        // checked again (it may have grown meanwhile), else whole.
        const std::vector<char> still = checkBooks(in_.folder, listing_, books_, toCheck, in_.threads, in_.beforeOpen);
        for (size_t k = 0; k < toCheck.size(); ++k) {
            actions_[toCheck[k]] = still[k] ? Action::Reuse : Action::ReadOn;
            checked_[toCheck[k]] = still[k];
        }
        for (size_t i = 0; i < n; ++i) {
            const AuditFolderEntry& e = listing_.entries[i];
            if (actions_[i] == Action::Skip || actions_[i] == Action::Reuse)
                continue;
            jobOf_[i] = jobs_.size();
            FileJob job{in_.folder, e.rawName, e.path, std::nullopt, {e.device, e.inode, e.bornNs}, &passLost_, &claimRuns_, {}, e.size,
                        e.recordsFrom};
            if (actions_[i] != Action::ReadAll) {
                job.id = books_[i]->id;
                job.expect = books_[i]->fingerprint;
                job.bytes = e.size - books_[i]->offset;
            }
            jobs_.push_back(std::move(job));
        }
        if (booksFound != previous_->files.size())
            onlyGrown_ = false;  // a file vanished, or its name is no longer an audit file's first name
    }

    // Reads what the listing holds. A file that lost every name before it was opened took its records
    // where this listing does not look (a compression published them in a file listed too late, then
    // removed its claim): what the pass filed is dropped, and the folder listed and read again, for as
    // long as a listing may take to settle. False when the folder went meanwhile, or when no listing
    // settled: a listing known to lack files is never handed over as the folder's (see unsettled()).
    bool readListedFiles()
    {
        const auto giveUp = std::chrono::steady_clock::now() + kAuditListingSettleTime;
        for (;;) {
            if (!listing_.settled)
                return unsettled();
            planActions();
            if (readAndFileInListingOrder())
                return true;
            startOver();
            if (std::chrono::steady_clock::now() >= giveUp)
                return unsettled();
            task_.yield();
            if (!listFolder())
                return false;
        }
    }

    // The new snapshot: the last one when nothing changed, the last one with this run's records merged
    // in when files only grew, otherwise gathered afresh from every file held. Either way the same as a
    // fresh full read.
    void buildSnapshot()
    {
        nothingNew_ = onlyGrown_ && std::all_of(added_.begin(), added_.end(), [](const auto& parts) {
            return std::all_of(parts.begin(), parts.end(), [](const AuditRecordList* l) { return l->empty(); });
        });
        snapshot_ = std::make_shared<AuditSnapshot>();
        {
            // The five kinds are independent: each is merged on a thread of its own, the client changes
            // here, while the client names are gathered. Seven threads at most: a core is left to the
            // user-interface thread.
            std::vector<std::jthread> helpers;
            if (!nothingNew_) {
                for (int k = 1; k < kAuditKindCount; ++k)
                    helpers.emplace_back([this, k] { buildKind(k); });
                buildKind(0);
            }
            // Rows are inserted one by one, which only pays for a few; a client record that fell away is
            // only removed by filling the list again.
            result_->refillClientChanges =
                !(in_.clientChangesShown && onlyGrown_ && newClientRows_.size() <= static_cast<size_t>(post_.batch()));
            // Files that only grew lose no client: the names held stay, and only the files read add any.
            state_->clients = onlyGrown_ ? mergedClients(previous_->clients, booksRead_, booksInOrder_)
                                         : mergedClients({}, booksInOrder_, {});
        }  // joins
        task_.yield();
        state_->snapshot = nothingNew_ ? previous_->snapshot : AuditSnapshotPtr(snapshot_);
        // Only the keys that came in this run need a look when files only grew.
        if (onlyGrown_) {
            state_->clientKeysPlain = previous_->clientKeysPlain && addedClientKeysPlain_;
        } else {
            state_->clientKeysPlain = plainClientKeys(clientChanges());
        }
        result_->clientKeysPlain = state_->clientKeysPlain;
    }

    // Installed before the keys that lead the page to read it; nothing of it changes afterwards.
    void handOver()
    {
        state_->settlements = std::make_shared<const SettlementCache>(std::move(settlements_));
        result_->state = state_;
        post_.post(auditkeys::auditRunResult, QVariant::fromValue(AuditRunResultPtr(result_)));
    }

    // The client pop-up's entries, then the client change list's rows: only the new ones where the
    // list shows the last run's rows and a few came, else every one.
    void postClientRows()
    {
        loadAuditClients(task_, state_->clients, in_.popClientListIndex, in_.popClientText);
        const AuditRecordList& changes = clientChanges();
        if (!result_->refillClientChanges) {
            // Newest first: the row of record i counts from the end.
            AuditClientChangeInserts inserts;
            for (auto it = newClientRows_.rbegin(); it != newClientRows_.rend(); ++it)
                inserts.push_back({changes.size() - 1 - *it, auditClientChangeRow(changes, *it)});
            if (!inserts.isEmpty())
                post_.post(auditkeys::boxClientChangesInsertRows, QVariant::fromValue(inserts));
        } else if (!changes.empty()) {
            // Every client change held, newest first, in one post: the list makes each row from its
            // record when it first shows or reads it. A copy of the list alone, so that the rows do not
            // hold the whole snapshot once a later run replaced it; the texts are shared, not copied. It
            // may hold the last share of them, freed off the window's thread.
            post_.post(auditkeys::boxClientChangesAddRow,
                       QVariant::fromValue(AuditClientChanges{
                           releasedOffThread(std::make_shared<const AuditRecordList>(changes))}));
            task_.yield();
        }
    }

    void postRunEnd()
    {
        if (result_->fileRead)
            post_.post(auditkeys::boxMattersListIndex, std::max<qint32>(in_.selMatter, 0));
        // After every refill, not only the first: a reload's rows would otherwise keep the posted order.
        post_.post(auditkeys::boxClientChangesSort, QString());
        if (consolidationDue(in_.lastConsolidation, in_.now))
            post_.post(auditkeys::SetupConsolidate, QString());
    }

private:
    // The files are deciphered on the reading threads, several at once, and filed here one by one in
    // listing order. False when a file was lost; the pass goes to its end all the same, so that what
    // cannot be read is told once, whatever the next pass finds.
    bool readAndFileInListingOrder()
    {
        const QDate today = in_.now.isValid() ? in_.now.date() : QDate::currentDate();
        FileReaders readers(std::move(jobs_), in_.threads, in_.locale, today, in_.beforeOpen, in_.splitBytes,
                            in_.pieceBytes);
        awaitListedMatters();
        for (size_t i = 0; i < listing_.entries.size(); ++i) {
            post_.progress(auditkeys::pBarAuditDBValue, static_cast<qint64>(i + 1));
            if (actions_[i] == Action::Reuse)
                reuseBook(i);
            else if (actions_[i] != Action::Skip)
                readAndFile(i, readers);
            task_.yield();
        }
        post_.flush();
        return !lost_;
    }

    // The folder kept changing under every listing (another console claiming files all the while):
    // nothing of it is handed over as read. The lists keep what they show, and the page's next reload
    // check, which no count of names matches, tries again.
    bool unsettled()
    {
        startOver();
        result_->folderFound = true;
        result_->fileCount = -1;
        result_->settled = false;
        return false;
    }

    // Forgets what a pass filed; what it posted stays (the matters it offered are the folder's still).
    void startOver()
    {
        state_->files.clear();
        booksInOrder_.clear();
        booksRead_.clear();
        for (auto& parts : added_)
            parts.clear();
        addedRuns_.clear();
        jobs_.clear();
        onlyGrown_ = true;
        addedClientKeysPlain_ = true;
        lost_ = false;
        passLost_.store(false);
        result_->folderFound = false;
        result_->fileCount = 0;
    }

    void awaitListedMatters()
    {
        if (mattersFolder_.joinable())
            mattersFolder_.join();
        if (mattersFailed_)
            std::rethrow_exception(std::exchange(mattersFailed_, nullptr));
    }

    void reuseBook(size_t i)
    {
        const AuditFolderEntry& e = listing_.entries[i];
        const AuditFileBook* old = books_[i];
        std::shared_ptr<const AuditFileBook> book = previous_->files.at(e.rawName);
        // Checked now, and changed long enough before this look: later runs can trust its status.
        if (checked_[i] && std::max(old->modifiedNs, old->changedNs) < lookedNs_ - kAuditClockMarginNs) {
            auto looked = std::make_shared<AuditFileBook>(*old);
            looked->lookedNs = lookedNs_;
            book = looked;
        }
        state_->files[e.rawName] = book;
        booksInOrder_.push_back(book.get());
    }

    void readAndFile(size_t i, FileReaders& readers)
    {
        const AuditFolderEntry& e = listing_.entries[i];
        const AuditFileBook* old = books_[i];
        // A file known to hold more shows the reading state while it is deciphered; one that may hold
        // nothing new shows it only once it did.
        bool shown = false;
        auto show = [&] {
            shown = true;
            post_.fileStart(e.fileClass == AuditFileClass::Consolidated, e.size);
            result_->fileRead = true;
        };
        if (actions_[i] == Action::ReadAll || (actions_[i] == Action::ReadOn && e.size > old->offset))
            show();

        FileOutcome out = readers.take(jobOf_[i], task_);
        lost_ = lost_ || out.lost;
        if (!out.opened) {
            if (old)
                onlyGrown_ = false;
            // Gone since the listing: nothing to tell. Otherwise told once, tried every run.
            if (!out.lost && auditChildExists(in_.folder, e.rawName) && !state_->unreadableTold.contains(e.rawName)) {
                state_->unreadableTold.insert(e.rawName);
                result_->unreadable.push_back(QStringLiteral("%1 (%2)").arg(e.name, out.error));
            }
            return;
        }
        state_->unreadableTold.remove(e.rawName);
        const bool nothingRead = out.readOn && out.ends.empty() && out.result.offset == old->offset;
        if (!shown && !nothingRead)
            show();
        offerRecordByRecord(out);

        // Found unchanged, and still so recently changed that a new look would not let a later run
        // trust its status either: the book stays as it is, its records not copied.
        if (nothingRead && out.status.size == old->size && out.status.modifiedNs == old->modifiedNs &&
            out.status.changedNs == old->changedNs && old->state == out.result.state &&
            std::max(old->modifiedNs, old->changedNs) >= lookedNs_ - kAuditClockMarginNs) {
            state_->files[e.rawName] = previous_->files.at(e.rawName);
            booksInOrder_.push_back(old);
            return;
        }
        fileBook(i, std::move(out), nothingRead);
    }

    // The file's progress, and the matters new to the run, record by record.
    void offerRecordByRecord(const FileOutcome& out)
    {
        size_t nextMatter = 0;
        const size_t records = out.ends.size();
        for (size_t r = 0; r < records; ++r) {
            // The clock is asked now and then, not for every record.
            if (post_.everyValue() || r % 64 == 63 || r + 1 == records)
                post_.progress(auditkeys::barFileValue, out.ends[r]);
            for (; nextMatter < out.matters.size() && out.matters[nextMatter].record == qsizetype(r); ++nextMatter) {
                const FileOutcome::Matter& m = out.matters[nextMatter];
                const QByteArrayView folded = out.foldedMatter(m);
                const std::string_view key(folded.data(), size_t(folded.size()));
                if (seenMatters_.find(key) != seenMatters_.end())
                    continue;
                seenMatters_.emplace(key);
                const QString matter = QString::fromUtf8(out.matter(m));
                post_.matterRow({matter, matter, QString::fromUtf8(out.client(m))});
            }
            task_.yield();
        }
    }

    // The file's new book: what was read of it, after what its old book held when it was read on.
    void fileBook(size_t i, FileOutcome&& out, bool nothingRead)
    {
        const AuditFolderEntry& e = listing_.entries[i];
        const AuditFileBook* old = books_[i];
        auto book = std::make_shared<AuditFileBook>();
        book->rawName = e.rawName;
        book->name = e.name;
        book->id = {out.status.device, out.status.inode, out.status.bornNs};
        book->offset = out.result.offset;
        book->from = e.recordsFrom;
        book->size = out.status.size;
        book->modifiedNs = out.status.modifiedNs;
        book->changedNs = out.status.changedNs;
        book->lookedNs = lookedNs_;
        book->fingerprint = out.fingerprint;
        book->state = out.result.state;
        if (out.readOn) {
            book->clients = old->clients;
            for (int k = 0; k < kAuditKindCount; ++k) {
                book->records[size_t(k)] = old->records[size_t(k)];
                book->records[size_t(k)].appendList(out.records[size_t(k)]);
            }
            for (const QString& c : out.clients)
                if (!std::any_of(book->clients.begin(), book->clients.end(),
                                 [&](const QString& have) { return folded(have) == folded(c); }))
                    book->clients.push_back(c);
        } else {
            // Read whole: whatever was held under this name is another file's, or gone.
            if (old)
                onlyGrown_ = false;
            book->records = std::move(out.records);
            book->clients = out.clients;
        }
        state_->files[e.rawName] = book;
        booksInOrder_.push_back(book.get());
        if (nothingRead)
            return;
        // The new records alone, in canonical order, for merging into the last snapshot.
        addedClientKeysPlain_ = addedClientKeysPlain_ && out.clientKeysPlain;
        for (auto& run : out.sorted) {
            addedRuns_.push_back(std::move(run));
            for (int k = 0; k < kAuditKindCount; ++k)
                added_[size_t(k)].push_back(&addedRuns_.back()[size_t(k)]);
        }
        booksRead_.push_back(book.get());
    }

    // One kind's list of the new snapshot, on a thread of its own.
    void buildKind(int k)
    {
        reserveThreadHeap(kThreadHeapReserve / 4);
        const auto kind = static_cast<AuditKind>(k);
        std::vector<qsizetype> placed;  // where the new records stand, where they were merged in
        bool merged = false;
        if (onlyGrown_) {
            AuditRecordList fresh = AuditRecordList::mergeCanonicalRuns(added_[size_t(k)]);
            const AuditRecordList& before = previous_->snapshot->list(kind);
            // Each case on its own: a conditional of the held list and a new one is a copy either way.
            if (fresh.empty()) {
                snapshot_->list(kind) = before;
            } else if (before.empty()) {
                if (kind == AuditKind::Client)
                    for (qsizetype i = 0; i < fresh.size(); ++i)
                        newClientRows_.push_back(i);
                snapshot_->list(kind) = std::move(fresh);
            } else {
                snapshot_->list(kind) = AuditRecordList::mergeCanonical(before, fresh, &placed);
                merged = true;
                if (kind == AuditKind::Client)
                    newClientRows_ = placed;
            }
        } else {
            std::vector<const AuditRecordList*> parts;
            for (const AuditFileBook* book : booksInOrder_)
                parts.push_back(&book->records[size_t(k)]);
            snapshot_->list(kind) = AuditRecordList::gatherCanonical(parts);
        }
        indexAuditClients(*snapshot_, *previous_->snapshot, kind, merged ? &placed : nullptr);
    }

    // The client changes of the new snapshot.
    const AuditRecordList& clientChanges() const
    {
        return (nothingNew_ ? *previous_->snapshot : *snapshot_).list(AuditKind::Client);
    }

    Task& task_;
    const AuditRunInput& in_;
    Poster post_;
    AuditReaderStatePtr previous_;  // never null
    std::shared_ptr<AuditReaderState> state_;
    std::shared_ptr<AuditRunResult> result_;

    std::unordered_set<std::string, BytesHash, std::equal_to<>> seenMatters_;  // folded UTF-8
    std::exception_ptr mattersFailed_;
    std::jthread mattersFolder_;  // last of the three: it is joined before the others go

    qint64 lookedNs_ = 0;
    SettlementCache settlements_;  // the previous run's, and what this one settles
    AuditFolderListing listing_;
    // Per entry of the listing.
    std::vector<Action> actions_;
    std::vector<const AuditFileBook*> books_;  // of the previous run
    std::vector<size_t> jobOf_;
    std::vector<char> checked_;  // its book was checked now, and still holds
    std::vector<FileJob> jobs_;  // handed to the reading threads

    // Records read in this run, for a snapshot that only grows.
    std::array<std::vector<const AuditRecordList*>, kAuditKindCount> added_;
    std::deque<std::array<AuditRecordList, kAuditKindCount>> addedRuns_;  // sorted, what added_ points at
    bool onlyGrown_ = true;  // no file dropped, shrunk or replaced: the old snapshot stays valid
    bool lost_ = false;      // a listed file had no name left when it was opened
    std::atomic<bool> passLost_{false};  // the same, as the reading threads tell it each other
    ClaimRuns claimRuns_;                // of every listing of the run
    std::vector<const AuditFileBook*> booksInOrder_;
    std::vector<const AuditFileBook*> booksRead_;  // this run's
    bool addedClientKeysPlain_ = true;

    bool nothingNew_ = false;
    std::shared_ptr<AuditSnapshot> snapshot_;
    std::vector<qsizetype> newClientRows_;  // where the new client changes stand in the new list
};

}  // namespace

AuditClientChangeRow auditClientChangeRow(const AuditRecordList& changes, qsizetype i)
{
    const QByteArrayView text = changes.textUtf8(i);
    // A key is nearly always an SQL date-time: ASCII, which needs no decoder.
    const QByteArrayView key = changes.keyUtf8(i);
    QString sortKey = plainKey(key) ? QString::fromLatin1(key) : changes.key(i);
    const std::optional<AuditFieldViews> fields = splitAuditRecordUtf8(text);
    // Every record a kind was found for has its fields; the whole text stands for one that had none.
    if (!fields)
        return {QString::fromUtf8(text), QString(), std::move(sortKey)};
    return {QString::fromUtf8((*fields)[2]), QString::fromUtf8((*fields)[3]), std::move(sortKey)};
}

qsizetype AuditClientChanges::size() const
{
    return records ? records->size() : 0;
}

AuditClientChangeRow AuditClientChanges::row(qsizetype r) const
{
    return auditClientChangeRow(*records, size() - 1 - r);
}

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

QString fewOfMany(const QStringList& lines)
{
    constexpr qsizetype kShown = 5;
    if (lines.size() <= kShown + 1)
        return lines.join(QLatin1Char('\n'));
    return lines.first(kShown).join(QLatin1Char('\n')) +
           QStringLiteral("\n\u2026and %1 more like them.").arg(QLocale().toString(lines.size() - kShown));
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
    prepareHeapForBulkWork();
    // The books, the listing and the hand-over make thousands of small blocks on this thread too.
    reserveThreadHeap(kThreadHeapReserve / 4);
    ReaderRun run(task, in);
    run.foldListedMatters();
    run.completeDeadConsolidation();
    // Every read of the reload goes through the folder as it stands at its name now, whatever is put
    // at the name meanwhile.
    const AuditDirScope inFolder(in.folder.isEmpty() ? nullptr : AuditDir::open(in.folder));
    if (!run.listFolder() || !run.readListedFiles())
        run.keepWhatIsHeld();
    run.buildSnapshot();
    run.handOver();
    run.postClientRows();
    run.postRunEnd();
}

namespace {

// The rows of a canonical list that are not among the records of another canonical list (each record
// of `drop` takes away one equal record).
AuditRecordList withoutRecords(const AuditRecordList& list, const AuditRecordList& drop)
{
    if (drop.empty())
        return list;
    std::vector<quint32> kept;
    kept.reserve(static_cast<size_t>(list.size()));
    qsizetype d = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        while (d < drop.size() &&
               AuditRecordList::canonicalLess(drop.keyUtf8(d), drop.textUtf8(d), list.keyUtf8(i), list.textUtf8(i)))
            ++d;
        if (d < drop.size() && drop.keyUtf8(d) == list.keyUtf8(i) && drop.textUtf8(d) == list.textUtf8(i))
            ++d;
        else
            kept.push_back(static_cast<quint32>(i));
    }
    return AuditRecordList::pick(list, kept);
}

}  // namespace

AuditReaderStatePtr handOverConsolidation(const AuditReaderStatePtr& previous, const ConsolidationOutcome& outcome,
                                          const QString& folder)
{
    if (!previous || outcome.written.isEmpty())
        return previous;
    auto state = std::make_shared<AuditReaderState>(*previous);

    // The new file, looked at once: it must be the file the consolidation wrote.
    const std::unique_ptr<QFile> file = openAuditChild(folder, outcome.writtenRaw);
    AuditFileStatus status;
    qint64 merged = 0;
    for (const ConsolidatedSource& source : outcome.sources)
        merged += source.mergedLength;
    const bool written = file && auditFileStatus(*file, status) && status.device == outcome.writtenDevice &&
                         status.inode == outcome.writtenInode && status.size == outcome.writtenSize &&
                         merged == outcome.writtenSize;

    // The sources whose books cover what was merged of them, from the first on: their records stand at
    // the start of the new file, in this order, and each one's fingerprint is found where it was copied.
    std::vector<const AuditFileBook*> covering;
    qint64 coveredBytes = 0;
    for (const ConsolidatedSource& source : outcome.sources) {
        if (!written)
            break;
        const auto found = previous->files.find(source.rawName);
        const AuditFileBook* book = found == previous->files.end() ? nullptr : found->second.get();
        // A source that copied nothing is covered whatever its book holds of it.
        if (source.mergedLength > 0 &&
            (!book || book->id.device != source.device || book->id.inode != source.inode ||
             book->offset != source.mergedLength || book->state == AuditFileState::Damaged ||
             fingerprintOf(*file, source.mergedLength, coveredBytes) != book->fingerprint))
            break;
        if (book && book->offset == source.mergedLength)
            covering.push_back(book);
        coveredBytes += source.mergedLength;
    }

    // Books that go: every name of a deleted source, and whatever was held under the new file's name.
    std::set<const AuditFileBook*> gone;
    if (const auto stale = state->files.find(outcome.writtenRaw); stale != state->files.end()) {
        gone.insert(stale->second.get());
        state->files.erase(stale);
    }
    std::set<QByteArray> deletedNames;
    std::set<std::pair<quint64, quint64>> deletedIds;
    for (const ConsolidatedSource& source : outcome.sources)
        if (source.deleted) {
            deletedNames.insert(source.rawName);
            deletedIds.insert({source.device, source.inode});
        }
    for (auto it = state->files.begin(); it != state->files.end();) {
        const AuditFileBook& book = *it->second;
        if (deletedNames.count(it->first) || deletedIds.count({book.id.device, book.id.inode})) {
            gone.insert(it->second.get());
            it = state->files.erase(it);
        } else {
            ++it;
        }
    }

    // The new file's book: the covering books' records in order, their buffers shared.
    if (coveredBytes > 0) {
        auto book = std::make_shared<AuditFileBook>();
        book->rawName = outcome.writtenRaw;
        book->name = QString::fromUtf8(outcome.writtenRaw);
        book->id = {status.device, status.inode, status.bornNs};
        book->offset = coveredBytes;
        // Covering only the start of the file, the book gives that as its size: the next run then finds
        // the file grown and reads on from the offset.
        book->size = coveredBytes;
        book->modifiedNs = status.modifiedNs;
        book->changedNs = status.changedNs;
        // The console wrote this file and checked it against what it merged, and no one else writes a
        // consolidated file: its status is trusted from now on, so the next run does not open it only
        // to find it unchanged.
        book->lookedNs = std::max(status.modifiedNs, status.changedNs) + kAuditClockMarginNs + 1;
        book->fingerprint = fingerprintOf(*file, coveredBytes);
        book->state = AuditFileState::Whole;
        for (int k = 0; k < kAuditKindCount; ++k) {
            qsizetype total = 0;
            for (const AuditFileBook* part : covering)
                total += part->records[size_t(k)].size();
            book->records[size_t(k)].reserve(total, 0);  // one allocation, not one for each part
        }
        // Names repeat exactly from file to file: only a name not met before as it stands is folded.
        QSet<QString> exact, seen;
        for (const AuditFileBook* part : covering) {
            for (int k = 0; k < kAuditKindCount; ++k)
                book->records[size_t(k)].appendList(part->records[size_t(k)]);
            for (const QString& c : part->clients) {
                if (exact.contains(c))
                    continue;
                exact.insert(c);
                if (const QString key = folded(c); !seen.contains(key)) {
                    seen.insert(key);
                    book->clients.push_back(c);
                }
            }
        }
        state->files[outcome.writtenRaw] = book;
    } else {
        covering.clear();
    }

    // The records held change only by the books that went without being covered (their records are
    // no longer in the folder) and by the covered ones that stay (their records are now in two files).
    std::vector<const AuditFileBook*> removed, added;
    const std::set<const AuditFileBook*> covered(covering.begin(), covering.end());
    for (const AuditFileBook* book : gone)
        if (!covered.count(book))
            removed.push_back(book);
    for (const AuditFileBook* book : covering)
        if (!gone.count(book))
            added.push_back(book);
    if (!removed.empty() || !added.empty()) {
        auto snapshot = std::make_shared<AuditSnapshot>();
        for (int k = 0; k < kAuditKindCount; ++k) {
            std::vector<const AuditRecordList*> drop, add;
            for (const AuditFileBook* book : removed)
                drop.push_back(&book->records[size_t(k)]);
            for (const AuditFileBook* book : added)
                add.push_back(&book->records[size_t(k)]);
            const auto kind = static_cast<AuditKind>(k);
            snapshot->list(kind) =
                AuditRecordList::mergeCanonical(withoutRecords(previous->snapshot->list(kind),
                                                               AuditRecordList::gatherCanonical(drop)),
                                                AuditRecordList::gatherCanonical(add));
            indexAuditClients(*snapshot, *previous->snapshot, kind);
        }
        state->snapshot = snapshot;
        state->clientKeysPlain = plainClientKeys(snapshot->list(AuditKind::Client));
    }
    std::vector<const AuditFileBook*> books;
    for (const auto& [name, book] : state->files)
        books.push_back(book.get());
    state->clients = mergedClients({}, books, {});

    // The next reload merges a few new records into each kind's list, into a block the size of the
    // list. The lists a reload lets go of leave such blocks for the one after; these lists were made
    // here, so their blocks are made ready here, rather than written into page by page while the
    // window waits for that reload. A thirty-second more, for the records that come meanwhile.
    if (state->snapshot) {
        std::vector<std::size_t> next;
        for (const AuditRecordList& list : state->snapshot->lists)
            next.push_back(AuditRecordList::entryBytesFor(list.size() + list.size() / 32));
        largeblocks::prepare(std::move(next));
    }
    return state;
}

}  // namespace qmk
