#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the tests that talk to a web site. It records every request
// it receives and answers each with the answer it is given, or holds requests unanswered until told to
// answer them.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace qmk::test {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // the path as it stood in the request line
    QByteArray contentType;
    QByteArray body;
};

struct HttpAnswer {
    int status = 200;
    QByteArray body = {};
    // false: no Content-Length; the body ends where the connection closes.
    bool announceLength = true;
    // true: the request gets no answer until answerHeld().
    bool hold = false;
};

// Decodes an application/x-www-form-urlencoded body into raw name and value bytes, in body order.
inline QList<QPair<QByteArray, QByteArray>> decodeFormBody(const QByteArray& body)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    if (body.isEmpty())
        return fields;
    for (QByteArray pair : body.split('&')) {
        pair.replace('+', ' ');
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        fields.append({QByteArray::fromPercentEncoding(name), QByteArray::fromPercentEncoding(value)});
    }
    return fields;
}

class HttpTestServer : public QObject {
public:
    explicit HttpTestServer(HttpAnswer first = {}) : answer(std::move(first))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++disconnects;
                    socket->deleteLater();
                });
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

    // Answers the oldest held requests (all of them unless count says otherwise) with the current
    // answer, whatever its hold flag says.
    void answerHeld(qsizetype count = -1)
    {
        const qsizetype n = count < 0 ? held_.size() : std::min(count, held_.size());
        const QList<QPointer<QTcpSocket>> now = held_.mid(0, n);
        held_.remove(0, n);
        for (const QPointer<QTcpSocket>& socket : now)
            if (socket)
                send(socket, answer);
    }

    // "GET /availableversions.txt" for every request received, in order.
    QList<QByteArray> requestLines() const
    {
        QList<QByteArray> lines;
        for (const RecordedRequest& r : requests)
            lines.append(r.method + ' ' + r.target);
        return lines;
    }

    HttpAnswer answer;
    QList<RecordedRequest> requests;
    int disconnects = 0;

private:
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "content-type")
                request.contentType = value;
        }
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffers_.remove(socket);
        requests.append(request);
        if (answer.hold)
            held_.append(socket);
        else
            send(socket, answer);
    }

    static void send(QTcpSocket* socket, const HttpAnswer& a)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " Whatever\r\nContent-Type: text/plain\r\n";
        if (a.announceLength)
            head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        socket->write(head + "Connection: close\r\n\r\n" + a.body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> held_;
};

}  // namespace qmk::test
