#include "security/versionlist.h"

#include "platform/text.h"
#include "security/lockfile.h"
#include "security/userrecord.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace qmk {

namespace {

// The settings file joins the stored list with it, so a version holding it would come back as two.
const QString kListSeparator = QStringLiteral("<->");

bool storable(const QString& version)
{
    if (version.contains(kListSeparator) || nameTooLong(version))
        return false;
    for (const QChar c : version)
        if (c.category() == QChar::Other_Control)
            return false;
    // A version that can be chosen must also be one the lock file can hold.
    return lockFileCanHold(version);
}

}  // namespace

std::optional<QStringList> decodeVersionList(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    const std::optional<QString> text = strictUtf8(body);
    if (!text)
        return std::nullopt;
    const QStringList versions = splitLines(*text);
    // Only line ends is a body with nothing in it, not a list of empty versions.
    if (std::all_of(versions.cbegin(), versions.cend(), [](const QString& v) { return v.isEmpty(); }))
        return std::nullopt;
    for (const QString& version : versions)
        if (!storable(version))
            return std::nullopt;
    return versions;
}

QUrl versionListUrl(const QString& siteUrl)
{
    QString base = siteUrl;
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + QStringLiteral("/availableversions.txt"));
}

VersionListRequest::VersionListRequest(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this))
{
    limit_.setSingleShot(true);
    limit_.setTimerType(Qt::PreciseTimer);
    connect(&limit_, &QTimer::timeout, this, &VersionListRequest::fail);
}

VersionListRequest::~VersionListRequest() { cancel(); }

bool VersionListRequest::start(const QUrl& url)
{
    if (isRunning())
        return false;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = manager_->get(request);
    reply_ = reply;
    // finished() comes once per reply, after any error; the size is watched while the body streams in.
    connect(reply, &QNetworkReply::metaDataChanged, this, &VersionListRequest::checkSize);
    connect(reply, &QNetworkReply::readyRead, this, &VersionListRequest::checkSize);
    connect(reply, &QNetworkReply::finished, this, &VersionListRequest::finish);
    limit_.start(timeLimitMs);
    return true;
}

void VersionListRequest::cancel()
{
    if (QNetworkReply* reply = release())
        reply->deleteLater();
}

QNetworkReply* VersionListRequest::release()
{
    limit_.stop();
    QNetworkReply* reply = reply_.data();
    reply_.clear();
    if (reply) {
        // Cut the reply off before aborting it: abort() announces itself synchronously.
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
    }
    return reply;
}

void VersionListRequest::fail()
{
    if (QNetworkReply* reply = release()) {
        reply->deleteLater();
        emit failed();
    }
}

void VersionListRequest::checkSize()
{
    if (!reply_)
        return;
    const QVariant announced = reply_->header(QNetworkRequest::ContentLengthHeader);
    if ((announced.isValid() && announced.toLongLong() > kMaxVersionListBytes)
        || reply_->bytesAvailable() > kMaxVersionListBytes)
        fail();
}

void VersionListRequest::finish()
{
    QNetworkReply* reply = reply_.data();
    if (!reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QByteArray body = reply->read(kMaxVersionListBytes + 1);
    release();
    reply->deleteLater();

    if (!status.isValid()) {
        if (error != QNetworkReply::NoError)
            emit broken(errorText);
        else
            emit failed();
        return;
    }
    const int code = status.toInt();
    // A reply that broke off after its status may hold half a list.
    if (code < 200 || code >= 300 || error != QNetworkReply::NoError || body.size() > kMaxVersionListBytes) {
        emit failed();
        return;
    }
    if (const std::optional<QStringList> versions = decodeVersionList(body))
        emit arrived(*versions);
    else
        emit failed();
}

}  // namespace qmk
