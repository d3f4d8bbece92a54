#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

// A plain HTTP server on loopback for the documents ("pictureServer"): every request is answered
// with a small PNG picture, and every connection and the path each request asked for are kept, so
// that a document can tell whether something was fetched from the network.
class PictureServer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int connections READ connections)

public:
    explicit PictureServer(QObject *parent = nullptr);

    // Listens (once) and returns the server's address, "http://127.0.0.1:<port>/".
    Q_INVOKABLE QString start();
    // The paths asked for since start, in order.
    Q_INVOKABLE QStringList paths() const { return m_paths; }
    int connections() const { return m_connections; }

private:
    void onNewConnection();

    QTcpServer m_server;
    QByteArray m_picture;
    QStringList m_paths;
    int m_connections = 0;
};
