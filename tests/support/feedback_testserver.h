#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the feedback tests. It records every request it receives
// and answers with the status it is told to, or holds the request until told to answer.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace qmk::test {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // the path as it stood in the request line
    QByteArray contentType;
    QByteArray body;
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

class RecordingHttpServer : public QObject {
public:
    // status > 0: answer every request with it at once; 0: hold requests until answerHeld().
    explicit RecordingHttpServer(int status = 200) : status_(status)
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

    // Answers the oldest held requests (all of them unless count says otherwise) with this status.
    void answerHeld(int status, qsizetype count = -1)
    {
        const qsizetype n = count < 0 ? held_.size() : std::min(count, held_.size());
        const QList<QPointer<QTcpSocket>> now = held_.mid(0, n);
        held_.remove(0, n);
        for (const QPointer<QTcpSocket>& socket : now)
            if (socket)
                answer(socket, status);
    }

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
        if (status_ > 0)
            answer(socket, status_);
        else
            held_.append(socket);
    }

    static void answer(QTcpSocket* socket, int status)
    {
        socket->write(QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status)
                      + QByteArrayLiteral(" Whatever\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                          "Connection: close\r\n\r\nok"));
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    int status_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> held_;
};

}  // namespace qmk::test
