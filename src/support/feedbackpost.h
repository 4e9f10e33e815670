#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace qmk::support {

// Posts URL-encoded forms and tells, once per request, whether the form arrived. Only a success
// status counts as arrival; an error status is reported like a connection error, with the status as
// its code. Requests run side by side; cancel() drops every pending one without a word.
class FeedbackPost : public QObject {
    Q_OBJECT
public:
    explicit FeedbackPost(QObject* parent = nullptr);
    ~FeedbackPost() override;

    void post(const QUrl& url, const QByteArray& formBody);
    // Aborts the pending requests; none of them reports anything afterwards.
    void cancel();
    int pending() const { return static_cast<int>(replies_.size()); }

signals:
    void delivered(int status);
    // code: the HTTP status of a refused form, else the network error number of the client.
    void failed(int code);

private:
    void finish(QNetworkReply* reply);

    QNetworkAccessManager* manager_;
    QList<QPointer<QNetworkReply>> replies_;
};

}  // namespace qmk::support
