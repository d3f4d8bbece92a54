// The ATC stations kept in step with the plugin's ATC list (removal, addition, update, the
// stations' ATIS frequencies by airport, the sorted view by distance) and the ATIS lines as one
// text. The web-API client is a real one that is never signed in here, so it sends nothing; its
// ATIS answers are emitted by the test. Every model runs under QAbstractItemModelTester.

#include <QtTest>

#include <QAbstractItemModelTester>
#include <QSortFilterProxyModel>

#include "ATCListModel.h"
#include "ATISListModel.h"
#include "XeltApi.h"

namespace
{
// The defaults for name, user id and rating are values that later checks expect, "Controller",
// 1000000 and 3, so changing them here breaks those checks.
SATCListEntry station(const std::string &callsign, uint32_t frequency, uint32_t distance,
                      const std::string &name = "Controller", uint32_t userId = 1000000, uint8_t rating = 3)
{
    SATCListEntry entry;
    entry.callsign = callsign;
    entry.frequency = frequency;
    entry.controllerName = name;
    entry.userId = userId;
    entry.facility = 4;
    entry.rating = rating;
    entry.distance = distance;
    return entry;
}

// "callsign frequency/atis/distance" per row, in model order.
QStringList rows(const QAbstractItemModel &model)
{
    // Reads through roles on the base class, so it works for the list model and for the sorted
    // proxy alike, each in its own row order. A station on 119900 at distance 12 without an ATIS
    // frequency reads "EDDF_TWR 119900/0/12".
    QStringList lines;
    for (int row = 0; row < model.rowCount(); ++row)
    {
        const QModelIndex index = model.index(row, 0);
        lines << QStringLiteral("%1 %2/%3/%4")
                     .arg(index.data(ATCListModel::CallsignRole).toString())
                     .arg(index.data(ATCListModel::FrequencyRole).toInt())
                     .arg(index.data(ATCListModel::AtisFrequencyRole).toInt())
                     .arg(index.data(ATCListModel::DistanceRole).toInt());
    }
    return lines;
}
} // namespace

// The three members are rebuilt around every test and data row, so each starts with an empty
// model. The tester checks the model's signals and indexes during each change, besides what a test
// compares itself.
class AtcModelsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XeltApi> api;
    std::unique_ptr<ATCListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

private slots:
    // The tester is attached while the model is still empty, so it follows every insertion from
    // the first one on.
    void init()
    {
        api = std::make_unique<XeltApi>();
        model = std::make_unique<ATCListModel>(api.get());
        // In this mode a broken model rule counts as a failure of the running test instead of a
        // log line.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    // Goes in reverse order of init(), because the tester works on the model and the model was
    // given a plain pointer to the API client.
    void cleanup()
    {
        tester.reset();
        model.reset();
        api.reset();
    }

    void stationsFromTheList()
    {
        // The roles begin at 257, one above Qt::UserRole. The names are what views bind to, so a
        // renamed or reordered role shows up here.
        QCOMPARE(model->roleNames(),
                 (QHash<int, QByteArray>{{257, "callsign"}, {258, "frequency"}, {259, "atisFrequency"},
                                         {260, "realName"}, {261, "userId"}, {262, "rating"}, {263, "distance"}}));
        // Must be set before the call that logs. It also acts as a check: the test fails if the
        // message never comes.
        QTest::ignoreMessage(QtInfoMsg, "Adding ATC position EDDF_TWR");
        QTest::ignoreMessage(QtInfoMsg, "Adding ATC position LFPG_APP");
        // The name arrives as UTF-8 bytes and must come out as proper characters. The user id is
        // the largest 32-bit unsigned value, which an int could not hold; the model hands it out
        // as text.
        model->onAtcListReceived({station("EDDF_TWR", 119900, 12, "J\xc3\xbcrgen M\xc3\xbcller", 4294967295u, 5),
                                  station("LFPG_APP", 118150, 240)});
        QCOMPARE(model->size(), 2);
        QCOMPARE(model->property("size").toInt(), 2);
        QCOMPARE(model->get(0).toMap(), (QVariantMap{{"callsign", "EDDF_TWR"},
                                                     {"frequency", 119900},
                                                     {"atisFrequency", 0},
                                                     {"realName", QStringLiteral("J\u00fcrgen M\u00fcller")},
                                                     {"userId", "4294967295"},
                                                     {"rating", 5},
                                                     {"distance", 12}}));
        // The model answers only its own roles, so a plain display request gets an invalid value.
        // So does get() with a row past the end, here row 2 of 2.
        QVERIFY(!model->data(model->index(0, 0), Qt::DisplayRole).isValid());
        QVERIFY(!model->get(2).isValid());
    }

    // Takes one model through a first list, the same list again, a mixed change and an empty list.
    // The spies are cleared between the steps where a count must start from zero.
    void listChangesRemoveAddAndUpdate()
    {
        QSignalSpy size(model.get(), &ATCListModel::sizeChanged);
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

        model->onAtcListReceived({station("A_TWR", 118100, 10), station("B_TWR", 118200, 20),
                                  station("C_TWR", 118300, 30)});
        // The size is signalled once per station, not once per list.
        QCOMPARE(size.size(), 3);
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(changed.size(), 0);

        // The same list again: nothing added or removed, frequency and distance written again.
        size.clear();
        model->onAtcListReceived({station("A_TWR", 118100, 10), station("B_TWR", 118200, 20),
                                  station("C_TWR", 118300, 30)});
        QCOMPARE(size.size(), 0);
        // Three stations with two writes each, frequency and distance, give six signals although
        // no value differs.
        QCOMPARE(changed.size(), 6);
        for (const QList<QVariant> &signal : std::as_const(changed))
        {
            // Each signal covers a single row. An empty role list tells views that any role may
            // have changed.
            QCOMPARE(signal.at(0).toModelIndex(), signal.at(1).toModelIndex());
            QCOMPARE(signal.at(2).value<QList<int>>(), QList<int>{});
        }

        // B goes, D comes, C moves; the rows keep their first order.
        changed.clear();
        inserted.clear();
        QTest::ignoreMessage(QtInfoMsg, "Removing ATC position B_TWR");
        QTest::ignoreMessage(QtInfoMsg, "Updating ATC position C_TWR : frequency 121800 / distance 5");
        // The list comes in another order than the rows and gives C a new name, user id and rating
        // as well, so the checks below show what an update takes over and what it leaves.
        model->onAtcListReceived({station("D_GND", 121700, 1), station("C_TWR", 121800, 5, "Someone else", 7, 9),
                                  station("A_TWR", 118100, 10)});
        QCOMPARE(rows(*model), (QStringList{"A_TWR 118100/0/10", "C_TWR 121800/0/5", "D_GND 121700/0/1"}));
        QCOMPARE(removed.size(), 1);
        // Argument 1 of the signal is the first affected row; B stood in row 1.
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QCOMPARE(inserted.size(), 1);
        // D lands in row 2, which shows that removals come before additions. With B still present
        // it would have been row 3.
        QCOMPARE(inserted.at(0).at(1).toInt(), 2);
        // One signal for the removal and one for the addition, though the number of stations ends
        // where it began.
        QCOMPARE(size.size(), 2);
        // Name, user id and rating stay those of the station's first entry.
        QCOMPARE(model->index(1, 0).data(ATCListModel::RealNameRole).toString(), QStringLiteral("Controller"));
        QCOMPARE(model->index(1, 0).data(ATCListModel::UserIdRole).toString(), QStringLiteral("1000000"));
        QCOMPARE(model->index(1, 0).data(ATCListModel::RatingRole).toInt(), 3);

        // An empty list removes every station.
        size.clear();
        model->onAtcListReceived({});
        QCOMPARE(model->rowCount(), 0);
        // Three stations leave one by one, each with its own signal.
        QCOMPARE(size.size(), 3);
    }

    // The first entry adds the row and the second updates it, so the later values, 124850 and 13,
    // win and the size changes once.
    void aCallsignTwiceInOneListAddsOneStation()
    {
        QSignalSpy size(model.get(), &ATCListModel::sizeChanged);
        model->onAtcListReceived({station("EDDF_TWR", 119900, 12), station("EDDF_TWR", 124850, 13)});
        QCOMPARE(rows(*model), QStringList{"EDDF_TWR 124850/0/13"});
        QCOMPARE(size.size(), 1);
    }

    void atisFrequencyByAirport()
    {
        // The callsigns cover the edges of the airport match: a position with two parts, no
        // separator, a longer name with the same start, lower case, another airport and a leading
        // separator.
        model->onAtcListReceived({station("EDDF_TWR", 119900, 1), station("EDDF_N_APP", 120800, 2),
                                  station("EDDF", 121000, 3), station("EDDFX_TWR", 122000, 4),
                                  station("eddf_GND", 121900, 5), station("EDDM_TWR", 118700, 6),
                                  station("_EDDF", 118000, 7)});
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        emit api->atisFrequencyReceived(QStringLiteral("EDDF"), 118025);
        QCOMPARE(rows(*model), (QStringList{"EDDF_TWR 119900/118025/1", "EDDF_N_APP 120800/118025/2",
                                            "EDDF 121000/118025/3", "EDDFX_TWR 122000/0/4", "eddf_GND 121900/0/5",
                                            "EDDM_TWR 118700/0/6", "_EDDF 118000/0/7"}));
        // One signal for each of the three matching stations. EDDFX and eddf do not match, so the
        // airport must be equal as a whole and in case.
        QCOMPARE(changed.size(), 3);
        // An airport without stations changes nothing; 0 clears.
        emit api->atisFrequencyReceived(QStringLiteral("LFPG"), 128375);
        QCOMPARE(changed.size(), 3);
        emit api->atisFrequencyReceived(QStringLiteral("EDDF"), 0);
        QCOMPARE(model->index(0, 0).data(ATCListModel::AtisFrequencyRole).toInt(), 0);
        // The station whose callsign begins with "_" belongs to the airport "".
        emit api->atisFrequencyReceived(QString(), 1);
        QCOMPARE(model->index(6, 0).data(ATCListModel::AtisFrequencyRole).toInt(), 1);

        // A station that goes and comes back is new: no ATIS frequency yet.
        emit api->atisFrequencyReceived(QStringLiteral("EDDM"), 118975);
        // EDDM_TWR is missing from this list, so it is removed together with the ATIS frequency it
        // was just given.
        model->onAtcListReceived({station("EDDF_TWR", 119900, 1)});
        model->onAtcListReceived({station("EDDF_TWR", 119900, 1), station("EDDM_TWR", 118700, 6)});
        // EDDF_TWR shows 0 for another reason than EDDM_TWR: it stayed in the list all along, but
        // its frequency was cleared above.
        QCOMPARE(rows(*model), (QStringList{"EDDF_TWR 119900/0/1", "EDDM_TWR 118700/0/6"}));
    }

    // The airport is the part before the first "_". Without a separator it is the whole callsign,
    // and with a leading one it is empty.
    void airportOfACallsign_data()
    {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("airport");
        QTest::newRow("position") << "EDDF_TWR" << "EDDF";
        QTest::newRow("two parts") << "EDDF_N_APP" << "EDDF";
        QTest::newRow("no separator") << "EURW" << "EURW";
        QTest::newRow("leading separator") << "_X" << "";
    }
    void airportOfACallsign()
    {
        QFETCH(QString, callsign);
        QFETCH(QString, airport);
        QCOMPARE(ATCListModel::airportOf(callsign), airport);
    }

    // Frequency, ATIS frequency and distance can be written; the other roles tried here are
    // refused with false and without a signal.
    void setDataOnlyForFrequenciesAndDistance()
    {
        model->onAtcListReceived({station("EDDF_TWR", 119900, 12)});
        const QModelIndex index = model->index(0, 0);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QVERIFY(!model->setData(index, QStringLiteral("Someone"), ATCListModel::RealNameRole));
        QVERIFY(!model->setData(index, 5, ATCListModel::RatingRole));
        QVERIFY(!model->setData(index, 5, Qt::EditRole));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(index.data(ATCListModel::RealNameRole).toString(), QStringLiteral("Controller"));

        QVERIFY(model->setData(index, 121500, ATCListModel::FrequencyRole));
        // The same value again is accepted and signalled again, so the four writes give four
        // signals.
        QVERIFY(model->setData(index, 121500, ATCListModel::FrequencyRole));
        // Text that holds a number is converted, so this is stored as 118025.
        QVERIFY(model->setData(index, QStringLiteral("118025"), ATCListModel::AtisFrequencyRole));
        QVERIFY(model->setData(index, 3, ATCListModel::DistanceRole));
        QCOMPARE(changed.size(), 4);
        QCOMPARE(rows(*model), QStringList{"EDDF_TWR 121500/118025/3"});
        // The model has one row, so row 1 gives an invalid index, and the write must be refused
        // rather than reach past the end.
        QVERIFY(!model->setData(model->index(1, 0), 1, ATCListModel::FrequencyRole));
    }

    void sortedViewFollowsDistance()
    {
        // The proxy as the main view model sets it up.
        QSortFilterProxyModel sorted;
        // The proxy gets a tester of its own. Declared after the proxy, it is destroyed first.
        QAbstractItemModelTester sortedTester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        sorted.setSourceModel(model.get());
        sorted.setSortRole(ATCListModel::DistanceRole);
        // With dynamic sorting the proxy reacts to each dataChanged, so a new distance moves a row
        // without another call to sort(). The call below is still needed once, to choose the
        // column and direction.
        sorted.setDynamicSortFilter(true);
        sorted.sort(0, Qt::AscendingOrder);

        model->onAtcListReceived({station("FAR_CTR", 132000, 200), station("NEAR_TWR", 118100, 5),
                                  station("MID_APP", 119000, 50), station("TIE_GND", 121800, 50)});
        // MID_APP and TIE_GND are both at 50 and are expected in the order of the list.
        QCOMPARE(rows(sorted), (QStringList{"NEAR_TWR 118100/0/5", "MID_APP 119000/0/50", "TIE_GND 121800/0/50",
                                            "FAR_CTR 132000/0/200"}));
        // A new frequency keeps the order; a new distance moves the station at once.
        model->onAtcListReceived({station("FAR_CTR", 135000, 200), station("NEAR_TWR", 118100, 5),
                                  station("MID_APP", 119000, 50), station("TIE_GND", 121800, 50)});
        QCOMPARE(sorted.index(3, 0).data(ATCListModel::FrequencyRole).toInt(), 135000);
        // FAR_CTR drops from 200 to 1 and must go from the last row to the first, while the others
        // keep their order.
        model->onAtcListReceived({station("FAR_CTR", 135000, 1), station("NEAR_TWR", 118100, 5),
                                  station("MID_APP", 119000, 50), station("TIE_GND", 121800, 50)});
        QCOMPARE(rows(sorted), (QStringList{"FAR_CTR 135000/0/1", "NEAR_TWR 118100/0/5", "MID_APP 119000/0/50",
                                            "TIE_GND 121800/0/50"}));
    }

    // The list carries unsigned 32-bit numbers and the roles give ints. Values past 2147483647
    // stop there instead of turning negative; 2147483648 is the first one affected.
    void countsPastTheIntRange()
    {
        model->onAtcListReceived({station("X", 4294967295u, 2147483648u)});
        QCOMPARE(rows(*model), QStringList{"X 2147483647/0/2147483647"});
    }

    void callsignsInLogLinesArePrintable()
    {
        // The line feed and the carriage return each become "?" in the log, so one callsign stays
        // on one log line. The model itself keeps the callsign unchanged, as the check below
        // shows.
        QTest::ignoreMessage(QtInfoMsg, "Adding ATC position EDDF?TWR?[INFO] forged");
        model->onAtcListReceived({station("EDDF\nTWR\r[INFO] forged", 119900, 1)});
        QCOMPARE(model->index(0, 0).data(ATCListModel::CallsignRole).toString(),
                 QStringLiteral("EDDF\nTWR\r[INFO] forged"));
    }

    // Lines are joined by a line break, but none is put in front while the text is still empty.
    // Empty lines at the start therefore vanish, while one in the middle leaves a blank line.
    void atisLinesAsOneText_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("one") << QStringList{"EDDF ATIS A"} << "EDDF ATIS A";
        QTest::newRow("empty middle line") << QStringList{"first", "", "third"} << "first\n\nthird";
        QTest::newRow("empty first line") << QStringList{"", "second"} << "second";
        QTest::newRow("empty lines only") << QStringList{"", ""} << "";
        QTest::newRow("markup kept as text") << QStringList{"<b>x</b>", "&amp;"} << "<b>x</b>\n&amp;";
    }
    void atisLinesAsOneText()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, text);
        ATISListModel atis;
        QAbstractItemModelTester atisTester(&atis, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy appended(&atis, &ATISListModel::atisMessageAppended);
        // Called by name through the meta-object system, so the method must stay invokable under
        // this name and with a QString argument.
        for (const QString &line : lines)
            QMetaObject::invokeMethod(&atis, "appendATISMessage", Q_ARG(QString, line));
        // Every line is signalled, including an empty one that leaves the text as it was.
        QCOMPARE(appended.size(), lines.size());
        QCOMPARE(atis.text(), text);
        QCOMPARE(atis.property("text").toString(), text);
        // The rows keep what the text drops: two empty lines give an empty text but two rows.
        QCOMPARE(atis.rowCount(), lines.size());
        QCOMPARE(atis.roleNames(), (QHash<int, QByteArray>{{257, "atisMessage"}}));
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(atis.get(i).toMap(), (QVariantMap{{"atisMessage", lines.at(i)}}));
    }
};

// The models need no widgets or screen, so a core application is enough.
QTEST_GUILESS_MAIN(AtcModelsTest)
#include "AtcModels_test.moc"
