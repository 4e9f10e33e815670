#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace qmk {

// The published list is a few short lines; anything near this size is not a version list.
inline constexpr qint64 kMaxVersionListBytes = 64 * 1024;

// The versions of a version list body, in published order, cut at every line end (LF, CRLF or CR;
// one at the very end adds nothing). Empty for a body that cannot become the stored list: an empty
// body or one of only line ends, text that is not UTF-8 (a character cut short at the end included),
// or a line that holds the settings file's list separator "<->" or a control character, that is
// longer than the settings file holds a version, or that the lock file cannot hold (one reading as
// "all", or beginning with a byte-order mark).
std::optional<QStringList> decodeVersionList(const QByteArray& body);

// The address of the version list under the maker's site.
QUrl versionListUrl(const QString& siteUrl);

// Fetches the version list without blocking the user-interface thread, one request at a time. Every
// started request ends with exactly one of the three signals, unless cancel() or the destructor
// drops it first.
class VersionListRequest : public QObject {
    Q_OBJECT
public:
    explicit VersionListRequest(QObject* parent = nullptr);
    ~VersionListRequest() override;

    // How long a request may take before it counts as failed.
    int timeLimitMs = 30000;

    // Starts a GET of the url; false, and nothing started, while another request runs.
    bool start(const QUrl& url);
    bool isRunning() const { return !reply_.isNull(); }
    void cancel();

signals:
    // A success status with a body that decodes to a list.
    void arrived(const QStringList& versions);
    // Any other answer, an oversized body, or no answer within the time limit.
    void failed();
    // The connection could not be made or broke off; what the network layer said.
    void broken(const QString& message);

private:
    void finish();
    void checkSize();
    void fail();
    // Forgets the running reply and stops the clock; returns the reply for the caller to read.
    QNetworkReply* release();

    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    QTimer limit_;
};

}  // namespace qmk
