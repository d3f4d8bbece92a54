#pragma once

#include <QString>

#include <memory>

#include "ExternalUIConfiguration.h"
#include "KeychainTestSupport.h"
#include "ManualClock.h"
#include "WebApiTestSupport.h"
#include "XeltApi.h"
#include "settings/SettingsTestSupport.h"

namespace webapitest
{
// What a view model of the desktop program needs of the web API, for one test case: a fake web API
// on loopback, the program's settings in a temporary folder pointing at it (and trusting its
// authority), the settings store with a keychain service of its own (sExternalUIConfiguration),
// and the web-API client on a manual clock. Needs the test Secret Service
// (XELT_REQUIRE_SECRET_SERVICE before making one).
class ApiTestEnvironment
{
public:
    explicit ApiTestEnvironment(const QString &what)
        : m_folder(std::make_unique<TemporarySettingsFolder>()),
          m_service(keychaintest::uniqueService(what)),
          m_fake(startFake()),
          m_clock(std::make_unique<ManualClock>())
    {
        auto raw = m_folder->raw();
        raw->setValue(QStringLiteral("webapi/host"), m_fake->hostAndPort());
        raw->setValue(QStringLiteral("webapi/ca_certificates"), certificates().authorityFile);
        raw->sync();
        restart();
    }

    ~ApiTestEnvironment()
    {
        stop();
        for (const char *key : {"network/refresh_token", "network/password"})
            keychaintest::remove(m_service, QString::fromLatin1(key));
    }

    // The next start of the program: a new store read from the same file and keychain, and a new
    // client made from it.
    void restart()
    {
        stop();
        m_settings = std::make_unique<ExternalUIConfiguration>(m_service, nullptr);
        m_settings->loadConfiguration();
        sExternalUIConfiguration = m_settings.get();
        m_api = std::make_unique<XeltApi>();
        m_api->setClock(m_clock.get());
    }

    FakeWebApi &fake() { return *m_fake; }
    ExternalUIConfiguration &settings() { return *m_settings; }
    XeltApi &api() { return *m_api; }
    ManualClock &clock() { return *m_clock; }
    const QString &service() const { return m_service; }

    int requestsTo(const QByteArray &path) const { return int(m_fake->requestsTo(path).size()); }

private:
    void stop()
    {
        m_api.reset();
        sExternalUIConfiguration = nullptr;
        m_settings.reset();
    }

    std::unique_ptr<TemporarySettingsFolder> m_folder;
    QString m_service;
    std::unique_ptr<FakeWebApi> m_fake;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<ExternalUIConfiguration> m_settings;
    std::unique_ptr<XeltApi> m_api;
};
} // namespace webapitest
