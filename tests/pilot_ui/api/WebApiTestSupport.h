#pragma once

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "FakeWebApi.h"
#include "TestCertificates.h"

namespace webapitest
{
// One certificate authority and server certificate per test program, made with openssl in a
// temporary folder on first use.
inline const TestCertificates &certificates()
{
    static QTemporaryDir folder;
    static const TestCertificates made = [] {
        QString error;
        TestCertificates result = TestCertificates::create(folder.path(), 2, &error);
        if (result.isNull())
            qFatal("cannot make test certificates: %s", qPrintable(error));
        return result;
    }();
    return made;
}

// TLS settings that trust the test authority (and the system's authorities).
inline QSslConfiguration trustingConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(certificates().authority);
    return configuration;
}

// A fake web API listening on a free loopback port.
inline std::unique_ptr<FakeWebApi> startFake()
{
    auto fake = std::make_unique<FakeWebApi>(certificates());
    if (!fake->listen())
        qFatal("fake web API cannot listen: %s", qPrintable(fake->errorString()));
    return fake;
}

// Waits until the fake has received `count` requests in all (5 s at most).
inline bool waitForRequests(const FakeWebApi &fake, int count)
{
    return QTest::qWaitFor([&] { return fake.requests().size() >= count; }, 5000);
}
// Waits for the first request and tells whether it is the only one so far, a client-credentials
// grant: the sentinel after calls that must send nothing.
inline bool onlyClientGrantSeen(const FakeWebApi &fake)
{
    if (!waitForRequests(fake, 1))
        return false;
    QCoreApplication::processEvents();
    const QList<FakeWebApi::Request> requests = fake.requests();
    return requests.size() == 1 && requests.at(0).formField("grant_type") == "client_credentials";
}

// A server on a free loopback port that takes every connection, reads what comes and never answers
// (not even the TLS handshake): a web API that hangs.
class SilentServer
{
public:
    SilentServer()
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("silent server cannot listen: %s", qPrintable(m_server.errorString()));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
            {
                ++m_accepted;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }
    // That URL with this server's port in place of its own.
    QUrl at(QUrl url) const
    {
        url.setPort(port());
        return url;
    }

private:
    QTcpServer m_server;
    int m_accepted = 0;
};
} // namespace webapitest
