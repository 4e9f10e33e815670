/*
 * Sends each form as an HTTP POST through one owned network manager and keeps every live reply in
 * a list, so that cancel() can still reach it. Each reply's finished() runs finish() once.
 * finish() drops the reply from the list and schedules its deletion, then reports a 2xx status as
 * delivered() and anything else as failed().
 */
#include "support/feedbackpost.h"

#include "platform/error.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace qmk::support {

FeedbackPost::FeedbackPost(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

FeedbackPost::~FeedbackPost() { cancel(); }

void FeedbackPost::post(const QUrl& url, const QByteArray& formBody)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = manager_->post(request, formBody);
    replies_.append(reply);
    // finished() comes exactly once per request, after any error signal, so it alone decides.
    connect(reply, &QNetworkReply::finished, this,
            guard(QStringLiteral("winFeedback.sktSend_PageReceived"), [this, reply] { finish(reply); }));
}

void FeedbackPost::cancel()
{
    // Swapping the list out before any abort makes pending() read zero at once, and the loop works
    // on its own copy.
    const auto replies = std::exchange(replies_, {});
    for (const QPointer<QNetworkReply>& reply : replies) {
        if (!reply)
            continue;
        // Cut the reply off first: abort() announces itself synchronously.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void FeedbackPost::finish(QNetworkReply* reply)
{
    replies_.removeAll(reply);
    reply->deleteLater();
    // deleteLater() only schedules deletion, so the reply can still be read here. A missing status
    // means no HTTP answer came at all, for example a refused connection; the client's error
    // number is reported instead. Example: 204 gives delivered(204), 404 gives failed(404).
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 200 && code < 300)
            emit delivered(code);
        else
            emit failed(code);
        return;
    }
    emit failed(static_cast<int>(reply->error()));
}

}  // namespace qmk::support
