// The ATC stations completed with their airports' ATIS frequencies from the fake web API over
// HTTPS on loopback: each airport asked once, after the list has been taken in; the answers,
// cached ones included, reach every station of the airport and no other.

#include <QtTest>

#include <QAbstractItemModelTester>

#include "ATCListModel.h"
#include "api/ApiTestEnvironment.h"

using namespace webapitest;

namespace
{
SATCListEntry station(const std::string &callsign, uint32_t frequency, uint32_t distance)
{
    SATCListEntry entry;
    entry.callsign = callsign;
    entry.frequency = frequency;
    entry.distance = distance;
    return entry;
}

QMap<QString, int> atisByCallsign(const ATCListModel &model)
{
    QMap<QString, int> frequencies;
    for (int row = 0; row < model.rowCount(); ++row)
    {
        const QModelIndex index = model.index(row, 0);
        frequencies.insert(index.data(ATCListModel::CallsignRole).toString(),
                           index.data(ATCListModel::AtisFrequencyRole).toInt());
    }
    return frequencies;
}
} // namespace

class AtcListWebApiTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ApiTestEnvironment> env;

    int requestsFor(const QString &airport) const
    {
        return env->requestsTo("/v2/airports/" + airport.toUtf8() + "/ATCPositions");
    }

private slots:
    void initTestCase() { certificates(); }

    void init()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        env = std::make_unique<ApiTestEnvironment>(QStringLiteral("atc list"));
        QSignalSpy authorized(&env->api(), &XeltApi::authorized);
        env->api().setCredentials(QStringLiteral("1234567"), QStringLiteral("correct horse"));
        env->api().authorize();
        QVERIFY(authorized.wait());
    }

    void cleanup() { env.reset(); }

    void stationsFollowTheAtisOfTheirAirport()
    {
        ATCListModel model(&env->api());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const int before = int(env->fake().requests().size());

        model.onAtcListReceived({station("EDDF_TWR", 119900, 10), station("EDDF_N_APP", 120800, 20),
                                 station("LFPG_TWR", 118650, 300), station("KJFK_GND", 121900, 3000),
                                 station("EURW", 135000, 40), station("eddf_DEL", 121900, 11)});
        // Asked after the list was taken in, not while.
        QVERIFY(env->api().atisFrequencies().isEmpty());
        QTRY_COMPARE(atisByCallsign(model), (QMap<QString, int>{{"EDDF_TWR", 118025},
                                                                {"EDDF_N_APP", 118025},
                                                                {"LFPG_TWR", 127125},
                                                                {"KJFK_GND", 0},
                                                                {"EURW", 0},
                                                                {"eddf_DEL", 0}}));
        QTRY_COMPARE(int(env->fake().requests().size()) - before, 5);
        for (const QString &airport : {"EDDF", "LFPG", "KJFK", "EURW", "eddf"})
            QCOMPARE(requestsFor(airport), 1);

        // A new station of a known airport gets the cached frequency without a request; the
        // stations of the airport keep theirs.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.onAtcListReceived({station("EDDF_TWR", 119900, 10), station("EDDF_N_APP", 120800, 20),
                                 station("EDDF_GND", 121800, 9)});
        QTRY_COMPARE(atisByCallsign(model),
                     (QMap<QString, int>{{"EDDF_TWR", 118025}, {"EDDF_N_APP", 118025}, {"EDDF_GND", 118025}}));
        QCOMPARE(requestsFor("EDDF"), 1);
        QCOMPARE(int(env->fake().requests().size()) - before, 5);

        // A station that went and came back is new and is completed again.
        model.onAtcListReceived({});
        model.onAtcListReceived({station("LFPG_TWR", 118650, 300)});
        QCOMPARE(atisByCallsign(model), (QMap<QString, int>{{"LFPG_TWR", 0}}));
        QTRY_COMPARE(atisByCallsign(model), (QMap<QString, int>{{"LFPG_TWR", 127125}}));
        QCOMPARE(requestsFor("LFPG"), 1);
    }

    void aModelGoneBeforeTheAnswersIsNotTouched()
    {
        env->fake().holdReplies("/v2/airports/EDDF/ATCPositions", true);
        auto model = std::make_unique<ATCListModel>(&env->api());
        model->onAtcListReceived({station("EDDF_TWR", 119900, 10)});
        QTRY_COMPARE(requestsFor("EDDF"), 1);
        model.reset();
        env->fake().releaseHeldReplies();
        QTRY_COMPARE(env->api().atisFrequencies().value(QStringLiteral("EDDF")), 118025);
    }
};

QTEST_GUILESS_MAIN(AtcListWebApiTest)
#include "AtcListWebApi_test.moc"
