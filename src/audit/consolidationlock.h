#pragma once

#include <QString>

namespace qmk {

// The lock file's name in the audit folder; a lock older than kConsolidationLockStaleSeconds is one whose
// console died.
inline const QString kConsolidationLockName = QStringLiteral(".consolidating.lock");
inline constexpr qint64 kConsolidationLockStaleSeconds = 6 * 60 * 60;

// The lock file that keeps two consoles from consolidating one folder at once, created exclusively in
// the audit folder and removed when its holder is destroyed. One left by a console that died is taken
// over: one of this host whose process is gone, or any one older than the stale age.
class ConsolidationLock {
public:
    explicit ConsolidationLock(const QString& folder);
    ~ConsolidationLock();
    ConsolidationLock(const ConsolidationLock&) = delete;
    ConsolidationLock& operator=(const ConsolidationLock&) = delete;

    // False while a live console holds it. Raises FileError when it cannot be created.
    bool take();
    // Who holds it as its file tells (host and process), for telling the user once per holder.
    QString holder() const;

private:
    bool create();
    bool stale() const;

    QString path_;
    bool held_ = false;
};

}  // namespace qmk
