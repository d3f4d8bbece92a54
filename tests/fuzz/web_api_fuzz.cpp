// The web API's replies: the token replies of the sign-in flow (user and client credentials),
// the shape checks of the read requests (profile, permissions, server list, version list, ATIS
// frequencies), and the records read from accepted replies (the account's profile and
// permissions, the software versions). Each reply is a stand-in network reply that carries the
// input as its body; nothing is sent anywhere.
//
// The input: byte 0 chooses the reply, byte 1 its content type and transfer outcome, the rest is
// the body.

#include "ApiClock.h"
#include "OAuth2PasswordGrantFlow.h"
#include "SoftwareVersion.h"
#include "User.h"
#include "Version.h"
#include "XeltApi.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
// A finished reply with a body, a content type and an outcome.
class StandInReply : public QNetworkReply
{
public:
    StandInReply(const QByteArray &body, const QByteArray &contentType, QNetworkReply::NetworkError error)
        : m_body(body)
    {
        setOperation(QNetworkAccessManager::GetOperation);
        setUrl(QUrl(QStringLiteral("https://127.0.0.1:9/v2/fuzz")));
        if (!contentType.isEmpty())
            setRawHeader("Content-Type", contentType);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, error == NoError ? 200 : 404);
        if (error != NoError)
            setError(error, QStringLiteral("stand-in failure"));
        open(QIODevice::ReadOnly);
    }

    void finish()
    {
        setFinished(true);
        emit finished();
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return m_body.size() - m_offset + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, m_body.size() - m_offset);
        if (n <= 0)
            return m_body.size() == m_offset ? -1 : 0;
        std::memcpy(data, m_body.constData() + m_offset, static_cast<size_t>(n));
        m_offset += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

// Time stands still and no timer ever fires: renewals and retries are not run.
class StillClock : public ApiClock
{
public:
    QDateTime now() const override { return QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC); }
    void singleShot(int, QObject *, std::function<void()>) override {}
};

StillClock *Clock()
{
    static StillClock clock;
    return &clock;
}

// Hands the reply to a receiver's slot as the network library would (the slot reads sender()).
void Deliver(StandInReply &reply, QObject *receiver, const char *slot)
{
    QObject::connect(&reply, SIGNAL(finished()), receiver, slot);
    reply.finish();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    // Nothing here may reach a network: any request would go to a closed loopback port.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t kind = data[0] % 8;
    const uint8_t shape = data[1];
    const QByteArray body(reinterpret_cast<const char *>(data + 2), static_cast<qsizetype>(size - 2));
    static const QByteArray contentTypes[] = {"application/json", "application/json; charset=utf-8", "",
                                              "text/html"};
    static const QNetworkReply::NetworkError errors[] = {
        QNetworkReply::NoError, QNetworkReply::NoError, QNetworkReply::ContentNotFoundError,
        QNetworkReply::OperationCanceledError};
    StandInReply reply(body, contentTypes[shape % 4], errors[(shape >> 2) % 4]);
    if (shape & 0x10)
        reply.setProperty("xeltOversized", true);

    if (kind <= 1)
    {
        OAuth2PasswordGrantFlow flow;
        flow.setClock(Clock());
        Deliver(reply, &flow,
                kind == 0 ? SLOT(onAccessTokenRequestFinished()) : SLOT(onClientCredentialsAccessTokenRequestFinished()));
        (void)flow.token();
        (void)flow.refreshToken();
        (void)flow.extraTokens();
        (void)flow.expirationAt();
        return 0;
    }

    XeltApi api;
    api.setClock(Clock());
    User user;
    QObject::connect(&api, &XeltApi::profileReceived, &user,
                     [&](const QJsonDocument &document) { user.loadProfile(document.object()); });
    QObject::connect(&api, &XeltApi::permissionsReceived, &user,
                     [&](const QJsonDocument &document) { user.loadPermissions(document.object()); });
    QObject::connect(&api, &XeltApi::versionListReceived, &api, [](const QJsonDocument &document) {
        for (const QJsonValue &entry : document.array())
        {
            std::unique_ptr<SoftwareVersion> version(SoftwareVersion::fromJson(entry.toObject()));
            (void)version->fullVersion();
            (void)(*version > SoftwareVersion(QStringLiteral(XELT_VERSION_TEXT)));
        }
    });
    static const char *const handlers[] = {
        SLOT(onProfileRequestFinished()),    SLOT(onPermissionsRequestFinished()),
        SLOT(onServerListRequestFinished()), SLOT(onVersionListRequestFinished()),
        SLOT(onMtlListRequestFinished()),    SLOT(onAtisFrequencyRequestFinished()),
    };
    Deliver(reply, &api, handlers[kind - 2]);
    (void)user.isReady();
    (void)api.atisFrequencies();
    return 0;
}
