#pragma once

// A small HTTP/1.1 server on 127.0.0.1 that answers every request with the answer it is given, or
// holds requests unanswered until told otherwise.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace qmk::test {

struct HttpAnswer {
    int status = 200;
    QByteArray body;
    // false: no Content-Length; the body ends where the connection closes.
    bool announceLength = true;
    // true: the request gets no answer until answerHeld().
    bool hold = false;
};

class VersionServer : public QObject {
public:
    VersionServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

    void answerHeld()
    {
        const auto held = std::exchange(held_, {});
        for (const QPointer<QTcpSocket>& socket : held)
            if (socket)
                send(socket, answer);
    }

    HttpAnswer answer;
    // "GET /availableversions.txt" for every request received, in order.
    QList<QByteArray> requests;

private:
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        requests.append(requestLine.value(0) + ' ' + requestLine.value(1));
        buffers_.remove(socket);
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
