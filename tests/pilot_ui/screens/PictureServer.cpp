/*
 * Encodes one magenta 4 by 4 PNG on construction and answers each complete request head with it,
 * whatever the path. start() opens the loopback port, so it has to come first. onNewConnection()
 * then counts each connection and gives it a handler that records the path, replies and closes.
 */
#include "PictureServer.h"

#include <QBuffer>
#include <QImage>
#include <QTcpSocket>

PictureServer::PictureServer(QObject *parent) : QObject(parent)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QBuffer buffer(&m_picture);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    connect(&m_server, &QTcpServer::newConnection, this, &PictureServer::onNewConnection);
}

QString PictureServer::start()
{
    if (!m_server.isListening() && !m_server.listen(QHostAddress::LocalHost))
        qFatal("picture server cannot listen: %s", qPrintable(m_server.errorString()));
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
}

void PictureServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection())
    {
        ++m_connections;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A head can arrive in pieces, so the bytes are gathered on the socket until the blank
            // line.
            QByteArray head = socket->property("head").toByteArray() + socket->readAll();
            socket->setProperty("head", head);
            if (!head.contains("\r\n\r\n"))
                return;
            const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
            m_paths.append(QString::fromLatin1(requestLine.value(1)));
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(m_picture.size()) + "\r\n\r\n" + m_picture);
            // Closes only once the pending reply is written.
            socket->disconnectFromHost();
        });
    }
}
