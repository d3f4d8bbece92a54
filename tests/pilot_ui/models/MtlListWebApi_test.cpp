// The aircraft list with the real web-API client against the fake web API over HTTPS on loopback:
// the user's ./data/mtlList.xml wins and the web API is never asked; without it the list is asked
// for once at sign-in and taken from the reply; a failed request, a damaged user file followed by
// a failed request, and a request before sign-in give the built-in list.

#include <QtTest>

#include "ExternalUIConfiguration.h"
#include "KeychainTestSupport.h"
#include "MTLAircraftListModel.h"
#include "TemporaryWorkingDirectory.h"
#include "XeltApi.h"
#include "api/WebApiTestSupport.h"
#include "settings/SettingsTestSupport.h"

using namespace webapitest;

namespace
{
// DHC6 comes before B738, so the list shows whether the order of the reply is kept and not sorted.
// The generic livery of B738 is second, which makes its index 1.
const QByteArray aircraftReply = R"([
  {"id": 1, "icaoCode": "DHC6", "model": "Twin Otter", "manufacture": {"id": 4, "name": "De Havilland Canada"},
   "aircraftTextures": [{"id": 9, "mtlId": "DHC6WIF", "name": "Wideroe", "active": true}]},
  {"id": 2, "icaoCode": "B738", "model": "737-800", "manufacture": {"id": 2, "name": "Boeing"},
   "aircraftTextures": [{"id": 10, "mtlId": "B738RYR", "name": "Ryanair"}, {"id": 11, "mtlId": "B738", "name": "Generic"}]}
])";

QStringList codes(const MTLAircraftListModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.index(row, 0).data(MTLAircraftListModel::AircraftCodeRole).toString();
    return result;
}
} // namespace

class MtlListWebApiTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryWorkingDirectory> workingDirectory;
    std::unique_ptr<TemporarySettingsFolder> folder;
    QString service;
    std::unique_ptr<FakeWebApi> fake;
    std::unique_ptr<ExternalUIConfiguration> settings;
    std::unique_ptr<XeltApi> api;

    int aircraftRequests() const { return int(fake->requestsTo(FakeWebApi::AircraftPath).size()); }

    // The model under test must be constructed before this call, so that it hears the signal the
    // spy waits for. On return the grant has been given, but a list asked of the web API may still
    // be on its way.
    void signIn()
    {
        QSignalSpy authorized(api.get(), &XeltApi::authorized);
        api->setCredentials(QStringLiteral("1234567"), QStringLiteral("correct horse"));
        api->authorize();
        QVERIFY(authorized.wait());
    }

private slots:
    void initTestCase() { certificates(); }

    void init()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        workingDirectory = std::make_unique<TemporaryWorkingDirectory>();
        QVERIFY(workingDirectory->isValid());
        folder = std::make_unique<TemporarySettingsFolder>();
        // A service name of its own keeps the keychain entries of one case apart from those of the
        // next.
        service = keychaintest::uniqueService(QStringLiteral("mtl list"));
        // The fake starts first, because its host and port go into the settings. sync() writes
        // them out before the configuration, a separate object, loads them.
        fake = startFake();
        fake->setFixture(QStringLiteral("aircraft-textures.json"), aircraftReply);
        auto raw = folder->raw();
        raw->setValue(QStringLiteral("webapi/host"), fake->hostAndPort());
        raw->setValue(QStringLiteral("webapi/ca_certificates"), certificates().authorityFile);
        raw->sync();
        settings = std::make_unique<ExternalUIConfiguration>(service, nullptr);
        settings->loadConfiguration();
        // The global pointer is set before the client is made, as the client is passed no
        // configuration of its own.
        sExternalUIConfiguration = settings.get();
        api = std::make_unique<XeltApi>();
    }

    void cleanup()
    {
        // Taken down in reverse: the client goes first, then the global pointer is cleared before
        // the configuration it points to is destroyed. The fake outlives the client that talks to
        // it.
        api.reset();
        sExternalUIConfiguration = nullptr;
        settings.reset();
        // Without a session bus address the keychain is left alone.
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            keychaintest::remove(service, QStringLiteral("network/refresh_token"));
        fake.reset();
        folder.reset();
        workingDirectory.reset();
    }

    void userFileWinsOverTheWebApi()
    {
        QVERIFY(TemporaryWorkingDirectory::write(
            "data/mtlList.xml", R"(<mtl><aircraft designator="C172" name="Skyhawk" manufacturer="Cessna">
<texture mtl_name="C172" name="Generic"/></aircraft></mtl>)"));
        MTLAircraftListModel model(api.get());
        QSignalSpy loaded(&model, &MTLAircraftListModel::mtlListLoaded);
        signIn();
        // Holds as soon as signIn() returns: the user file is read while the grant is being
        // handled, with no further wait.
        QCOMPARE(codes(model), QStringList{"C172"});
        // A later grant (after an expired token was refreshed) finds the list filled.
        emit api->authorized();
        // That no request is sent can be seen only after some time has passed; the wait lets one
        // that was sent reach the fake and be counted.
        QTest::qWait(300);
        QCOMPARE(aircraftRequests(), 0);
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(codes(model), QStringList{"C172"});
    }

    void webListWithoutAUserFile()
    {
        MTLAircraftListModel model(api.get());
        QSignalSpy loaded(&model, &MTLAircraftListModel::mtlListLoaded);
        signIn();
        // The reply needs the event loop, so the signal comes during this wait. With a user list
        // the same wait would time out, as that list does not emit it.
        QVERIFY(loaded.wait());
        QCOMPARE(aircraftRequests(), 1);
        QCOMPARE(codes(model), (QStringList{"DHC6", "B738"}));
        QCOMPARE(model.getMtlListModelByAircraftCode("B738")->mtlIndex("B738"), 1);
        QCOMPARE(model.index(0, 0).data(MTLAircraftListModel::AircraftManufacturerRole).toString(),
                 QStringLiteral("De Havilland Canada"));

        // A later grant: nothing more is asked, nothing listed twice.
        emit api->authorized();
        QTest::qWait(300);
        // The count from the first sign-in, unchanged: a filled list stops the request itself and
        // does not merely ignore its reply.
        QCOMPARE(aircraftRequests(), 1);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(model.rowCount(), 2);
    }

    void failedRequestGivesTheBuiltInList_data()
    {
        QTest::addColumn<QByteArray>("userFile");
        QTest::addColumn<int>("status");
        QTest::newRow("server error") << QByteArray() << 500;
        QTest::newRow("not an array") << QByteArray() << 200;
        // Both earlier sources fail in turn: the user file is cut short and the web API answers
        // with an error.
        QTest::newRow("damaged user file, then a server error") << QByteArray("<mtl><aircraft designator=") << 503;
    }

    void failedRequestGivesTheBuiltInList()
    {
        QFETCH(QByteArray, userFile);
        QFETCH(int, status);
        if (!userFile.isEmpty())
            QVERIFY(TemporaryWorkingDirectory::write("data/mtlList.xml", userFile));
        // Status 200 stands for a request that succeeds but carries an object where an array is
        // expected; the other rows answer with an API error. This reply takes the place of the
        // fixture set in init().
        fake->setReply(FakeWebApi::AircraftPath, status == 200 ? FakeWebApi::Reply::json(QByteArray("{\"aircraft\": []}"))
                                                               : FakeWebApi::Reply::apiError(status, "failure", "down"));
        MTLAircraftListModel model(api.get());
        QSignalSpy loaded(&model, &MTLAircraftListModel::mtlListLoaded);
        signIn();
        QVERIFY(loaded.wait());
        // One request and no second try before the built-in list is taken.
        QCOMPARE(aircraftRequests(), 1);
        QCOMPARE(model.rowCount(), 92);
        QVERIFY(model.aircraftIndex("A320") >= 0);
        QCOMPARE(model.aircraftIndex("ZZZC"), -1);
    }

    void requestBeforeSignInGivesTheBuiltInList()
    {
        MTLAircraftListModel model(api.get());
        QSignalSpy loaded(&model, &MTLAircraftListModel::mtlListLoaded);
        // Called without signIn(): the request fails before anything is sent. The failure is
        // handled within load(), so the signal is counted at once and no wait is needed.
        model.load();
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(model.rowCount(), 92);
        QCOMPARE(aircraftRequests(), 0);
    }
};

QTEST_GUILESS_MAIN(MtlListWebApiTest)
#include "MtlListWebApi_test.moc"
