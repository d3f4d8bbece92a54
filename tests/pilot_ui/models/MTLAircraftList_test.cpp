// The aircraft list's sources read: the user's ./data/mtlList.xml (and what makes it unusable), a
// JSON list of the web API's shape, the built-in list; that a list is never filled twice; the
// look-ups the pickers use, and the search proxy and row maps as a document sees them. Each case
// runs in a working directory of its own; the model has no web-API client here (the order of the
// sources with the real client is MtlListWebApi_test.cpp's).

#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include "TemporaryWorkingDirectory.h"

#include "MTLAircraftListModel.h"
#include "SearchModel.h"

// Documents here import the module PilotUi.
Q_IMPORT_QML_PLUGIN(PilotUiPlugin)

namespace
{
// Three entries, each for a different strictness of the reader: a complete type whose third livery
// has a number for its code; a type with a string where the manufacturer object belongs and an
// object where the livery array belongs; and one whose code, model and single livery all have the
// wrong JSON type. The cases below refer to them as rows 0, 1 and 2.
QJsonDocument webList()
{
    return QJsonDocument::fromJson(R"([
      {"id": 7, "icaoCode": "B738", "iataCode": "738", "model": "737-800", "description": "x",
       "wakeTurbulence": "M", "manufactureId": 2, "isMilitary": false,
       "manufacture": {"id": 2, "name": "Boeing"},
       "aircraftTextures": [
         {"id": 1, "mtlId": "B738RYR", "name": "Ryanair", "airlineId": 5, "folderExtension": "RYR", "active": true},
         {"id": 2, "mtlId": "B738KLM", "name": "KLM", "airlineId": 6, "folderExtension": "KLM", "active": false},
         {"id": 3, "mtlId": 738, "name": "Number code"}
       ]},
      {"icaoCode": "A320", "model": "A320", "manufacture": "Airbus", "aircraftTextures": {"mtlId": "A320DLH"}},
      {"icaoCode": 42, "model": ["x"], "aircraftTextures": [17]}
    ])");
}

// Takes the abstract model so that the list and a proxy over it can be compared. A type without a
// code still adds an empty string, so the length equals the row count.
QStringList codes(const QAbstractItemModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row, 0), MTLAircraftListModel::AircraftCodeRole).toString();
    return result;
}

// Gives "code=name" for each livery, such as "C172=Generic"; a livery with neither gives "=". A
// null type gives an empty list, because the loop condition tests the pointer before each use.
QStringList liveries(const MTLListModel *type)
{
    QStringList result;
    for (int row = 0; type && row < type->rowCount(); ++row)
        result << type->getMtlByIndex(row)->mtlName() + "=" + type->getMtlByIndex(row)->description();
    return result;
}
} // namespace

class MTLAircraftListTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryWorkingDirectory> workingDirectory;

    // A failed QVERIFY returns from this helper only, not from the test that called it.
    void writeUserList(const QByteArray &content)
    {
        QVERIFY(TemporaryWorkingDirectory::write("data/mtlList.xml", content));
    }

private slots:
    void init()
    {
        // Made anew for each case and each data row. The model reads a relative path, so the
        // directory has to be in place before load() is called.
        workingDirectory = std::make_unique<TemporaryWorkingDirectory>();
        QVERIFY(workingDirectory->isValid());
    }
    void cleanup() { workingDirectory.reset(); }

    void userFileIsTheOnlySourceWhenPresent()
    {
        // ORPHAN comes before the first aircraft and is dropped. DHC6 is found although it sits
        // inside a group, while "Aircraft" with a capital is not taken for an aircraft. A texture
        // goes to the aircraft read last, so DHC6WIF lands on DHC6 although it stands outside that
        // element, and the texture nested in it counts as a second livery with an empty code.
        writeUserList(R"(<?xml version="1.0"?>
<mtl>
  <texture mtl_name="ORPHAN" name="before any aircraft"/>
  <aircraft designator="C172" name="172 Skyhawk" manufacturer="Cessna">
    <texture mtl_name="C172" name="Generic"/>
    <texture mtl_name="C172N1" name="Club"/>
  </aircraft>
  <group><aircraft designator="DHC6" manufacturer="De Havilland Canada"/></group>
  <Aircraft designator="XXXX"/>
  <texture mtl_name="DHC6WIF" name="Wideroe"><texture name="nested, no code"/></texture>
  <aircraft designator="BE58" name="Baron" manufacturer="Beechcraft"/>
</mtl>)");
        MTLAircraftListModel model(nullptr);
        QSignalSpy loaded(&model, &MTLAircraftListModel::mtlListLoaded);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QTest::ignoreMessage(QtInfoMsg, "Initialise MTL list from user defined mtlList.xml");
        model.load();

        // A user list shows itself by the model reset alone; mtlListLoaded stays silent for it.
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(codes(model), (QStringList{"C172", "DHC6", "BE58"}));
        QCOMPARE(model.get(0).toMap().value("name").toString(), QStringLiteral("172 Skyhawk"));
        QCOMPARE(model.get(0).toMap().value("manufacturer").toString(), QStringLiteral("Cessna"));
        // DHC6 has no name attribute, which reads as an empty string and does not disqualify the
        // aircraft.
        QCOMPARE(model.get(1).toMap().value("name").toString(), QString());
        QCOMPARE(liveries(model.getMtlListModelByIndex(0)), (QStringList{"C172=Generic", "C172N1=Club"}));
        QCOMPARE(liveries(model.getMtlListModelByIndex(1)), (QStringList{"DHC6WIF=Wideroe", "=nested, no code"}));
        QCOMPARE(model.getMtlListModelByIndex(2)->rowCount(), 0);

        // Filled: a later sign-in changes nothing.
        QTest::ignoreMessage(QtDebugMsg, "MTL list already loaded");
        // The second call stops at the debug message; the reset count stays at 1, so the rows were
        // not rebuilt.
        model.load();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(reset.count(), 1);
    }

    void unusableUserFileIsPassedOver_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("directory");
        // An aircraft precedes the fault in this row and the next, so a reader that filled the
        // model while parsing would leave A320 behind.
        QTest::newRow("not well-formed") << QByteArray("<mtl><aircraft designator=\"A320\"><texture mtl_name=\"A320DLH\"></mtl>")
                                         << false;
        QTest::newRow("cut short") << QByteArray("<mtl><aircraft designator=\"A320\"/><aircraft designator=") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end: four bytes, a space and seven letters make 12.
        QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe garbage", 12) << false;
        // Well-formed XML, but a list without an aircraft counts as unusable too.
        QTest::newRow("no aircraft") << QByteArray("<mtl><texture mtl_name=\"A320DLH\"/></mtl>") << false;
        // The flag puts a directory at the path of the file, so that opening it fails; the content
        // is not used.
        QTest::newRow("cannot be opened") << QByteArray() << true;
    }

    void unusableUserFileIsPassedOver()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, directory);
        if (directory)
            QVERIFY(QDir().mkpath("data/mtlList.xml"));
        else
            writeUserList(content);

        // Nothing of it is kept, not even what came before the fault: the web API is asked next.
        MTLAircraftListModel model(nullptr);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^MTL list: cannot use ./data/mtlList.xml \\(.+\\); asking the XELT API$"));
        // There is no client to ask, so the model stays empty after the warning; load() does not
        // turn to the built-in list by itself here.
        model.load();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(reset.count(), 0);

        // The next source's list.
        model.loadMtlList(webList());
        QCOMPARE(codes(model), (QStringList{"B738", "A320", ""}));
    }

    void jsonListIsReadOnce()
    {
        MTLAircraftListModel model(nullptr);
        QSignalSpy loaded(&model, &MTLAircraftListModel::mtlListLoaded);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Two replies (two sign-ins before the first answer) list every type once.
        QTest::ignoreMessage(QtInfoMsg, "MTL List loaded");
        // The first call fills the model at once and the second finds it filled. The log message
        // is expected one time, matching the single signal and the single reset.
        model.loadMtlList(webList());
        model.loadMtlList(webList());
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(codes(model), (QStringList{"B738", "A320", ""}));

        // Every livery is loaded, inactive ones too; members of other types read as empty.
        const MTLListModel *b738 = model.getMtlListModelByAircraftCode("B738");
        // The third livery keeps its name although its code, the number 738, reads as empty: one
        // bad member does not drop the entry.
        QCOMPARE(liveries(b738), (QStringList{"B738RYR=Ryanair", "B738KLM=KLM", "=Number code"}));
        QCOMPARE(model.get(0).toMap().value("manufacturer").toString(), QStringLiteral("Boeing"));
        QCOMPARE(model.get(0).toMap().value("name").toString(), QStringLiteral("737-800"));
        // Here "manufacture" is the string "Airbus" and not an object with a name, so no
        // manufacturer is found.
        QCOMPARE(model.get(1).toMap().value("manufacturer").toString(), QString());
        // An object in place of the livery array gives a type without liveries.
        QCOMPARE(model.getMtlListModelByIndex(1)->rowCount(), 0);
        // The array holds the number 17. It still makes one livery, with code and name both empty.
        QCOMPARE(liveries(model.getMtlListModelByIndex(2)), QStringList{"="});

        // The failure of a later request does not replace or double the list.
        QVERIFY(QMetaObject::invokeMethod(&model, "onMtlListRequestFailed"));
        QCOMPARE(model.rowCount(), 3);
    }

    void failedRequestLoadsTheBuiltInList()
    {
        MTLAircraftListModel model(nullptr);
        QSignalSpy loaded(&model, &MTLAircraftListModel::mtlListLoaded);
        QTest::ignoreMessage(QtWarningMsg, "MTL list request failed");
        // The built-in list is filled within this call: the signal is already counted on the next
        // line, without an event loop.
        QVERIFY(QMetaObject::invokeMethod(&model, "onMtlListRequestFailed"));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(model.rowCount(), 92);
        QStringList all = codes(model);
        // The built-in types must stand in ascending order of their codes, so a type added to that
        // list belongs at its sorted place.
        QStringList sorted = all;
        sorted.sort();
        QCOMPARE(all, sorted);
        int liveryCount = 0;
        // Sums the liveries over all types. This total and the 92 types are fixed by the built-in
        // data and change together with it.
        for (int row = 0; row < model.rowCount(); ++row)
            liveryCount += model.getMtlListModelByIndex(row)->rowCount();
        QCOMPARE(liveryCount, 1694);

        // The web API's late answer does not list the types twice.
        model.loadMtlList(webList());
        // Still 92 and not 95: the three types of the late answer are dropped whole, without a
        // second mtlListLoaded.
        QCOMPARE(model.rowCount(), 92);
        QCOMPARE(loaded.count(), 1);

        // Look-ups of the pickers.
        QCOMPARE(model.aircraftIndex("ZZZC"), -1);
        QCOMPARE(model.getMtlListModelByAircraftCode("ZZZC"), nullptr);
        // Valid rows are 0 to 91. The positions on either side give null instead of an assertion,
        // so callers have to test the pointer.
        QCOMPARE(model.getMtlListModelByIndex(-1), nullptr);
        QCOMPARE(model.getMtlListModelByIndex(92), nullptr);
        const int a320 = model.aircraftIndex("A320");
        QVERIFY(a320 >= 0);
        MTLListModel *type = model.getMtlListModelByIndex(a320);
        QCOMPARE(model.getMtlListModelByAircraftCode("A320"), type);
        // Look-ups by code respect case, unlike the search proxy.
        QCOMPARE(model.aircraftIndex("a320"), -1);
        QCOMPARE(type->code(), QStringLiteral("A320"));
        QCOMPARE(type->rowCount(), 244);
        // The same rule one level down: with 244 liveries the valid rows are 0 to 243.
        QCOMPARE(type->getMtlByIndex(-1), nullptr);
        QCOMPARE(type->getMtlByIndex(244), nullptr);
        QCOMPARE(type->mtlIndex("A320XXX"), -1);
        QCOMPARE(type->getMtlByName("A320XXX"), nullptr);
        // The generic livery has the code of its type and comes first. Its index 0 is a hit; a
        // miss is -1, so a caller must not test the index for truth.
        const int generic = type->mtlIndex("A320");
        QCOMPARE(generic, 0);
        QCOMPARE(type->getMtlByName("A320"), type->getMtlByIndex(0));
        QCOMPARE(type->getMtlByIndex(0)->description(), QStringLiteral("Generic"));
    }

    void typesAndLiveriesCreatedOneByOne()
    {
        MTLAircraftListModel model(nullptr);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        MTLListModel *type = model.createMtlListModel("A320", "A320-200", "Airbus");
        QCOMPARE(inserted.count(), 1);
        // The arguments of rowsInserted are parent, first and last; one row in an empty list is 0
        // to 0.
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 0);
        // The model owns its types and each type its liveries, through the QObject parent.
        // Pointers handed out by the look-ups end with the model.
        QCOMPARE(type->parent(), &model);

        QSignalSpy liveryInserted(type, &QAbstractItemModel::rowsInserted);
        type->createMtl("A320DLH", "Lufthansa");
        type->createMtl("A320BAW", "British Airways");
        // A code may occur twice. The third row is added all the same, and look-ups by code return
        // the first match, row 0 with "Lufthansa".
        type->createMtl("A320DLH", "Lufthansa again");
        QCOMPARE(liveryInserted.count(), 3);
        QCOMPARE(liveryInserted.last().at(1).toInt(), 2);
        QCOMPARE(type->mtlIndex("A320DLH"), 0);
        QCOMPARE(type->getMtlByName("A320DLH")->description(), QStringLiteral("Lufthansa"));
        QCOMPARE(type->getMtlByIndex(1)->parent(), type);

        // Seven keys: Qt's six standard names and "mtlName".
        const QVariantMap row = type->get(1).toMap();
        QCOMPARE(row.size(), 7);
        // The display role of a livery is its description; the code has the separate role
        // "mtlName".
        QCOMPARE(row.value("display").toString(), QStringLiteral("British Airways"));
        QCOMPARE(row.value("mtlName").toString(), QStringLiteral("A320BAW"));
        for (const char *name : {"decoration", "edit", "toolTip", "statusTip", "whatsThis"})
            QVERIFY2(!row.value(name).isValid(), name);
        QCOMPARE(type->data(type->index(0, 0), MTLListModel::MTLNameRole).toString(), QStringLiteral("A320DLH"));
        QVERIFY(!type->data(type->index(0, 0), Qt::ToolTipRole).isValid());
        // An aircraft type has no display value, and the role number after the manufacturer's, the
        // last one, is unknown. Both give an invalid QVariant.
        QVERIFY(!model.data(model.index(0, 0), Qt::DisplayRole).isValid());
        QVERIFY(!model.data(model.index(0, 0), MTLAircraftListModel::AircraftManufacturerRole + 1).isValid());

        // Writes store without signals.
        type->setProperty("code", QStringLiteral("A20N"));
        QCOMPARE(model.aircraftIndex("A20N"), 0);
        MTL *livery = type->getMtlByIndex(0);
        livery->setProperty("mtlName", QStringLiteral("A20NDLH"));
        livery->setProperty("description", QStringLiteral("Lufthansa neo"));
        QCOMPARE(type->mtlIndex("A20NDLH"), 0);
        QCOMPARE(type->get(0).toMap().value("display").toString(), QStringLiteral("Lufthansa neo"));
    }

    void searchingTheBuiltInList()
    {
        MTLAircraftListModel model(nullptr);
        QVERIFY(QMetaObject::invokeMethod(&model, "onMtlListRequestFailed"));

        SearchModel search;
        search.setSourceModel(&model);
        search.setFilterRole(MTLAircraftListModel::AircraftCodeRole);
        search.setFilterFixedString("a3");
        const QStringList found = codes(search);
        QVERIFY(!found.isEmpty());
        QStringList expected;
        // The expected codes are worked out from the source list with the same rule, a substring
        // ignoring case, so the comparison holds whatever types the list has. It also shows that
        // the proxy keeps the source order.
        for (const QString &code : codes(model)) {
            if (code.contains("A3", Qt::CaseInsensitive))
                expected << code;
        }
        QCOMPARE(found, expected);
        QVERIFY(found.contains("A320") && found.contains("A388") && !found.contains("B738"));
        QCOMPARE(search.filterRoleName(), QStringLiteral("code"));

        // The liveries of one type, filtered on their names.
        SearchModel liverySearch;
        liverySearch.setSourceModel(model.getMtlListModelByAircraftCode("A320"));
        // No filter role is set here, so the proxy searches the display role, which is the
        // livery's description.
        liverySearch.setFilterFixedString("LUFTHANSA");
        QVERIFY(liverySearch.rowCount() >= 1);
        // The comparison respects case, so it finds the list's own spelling although the filter
        // text was in capitals.
        for (int row = 0; row < liverySearch.rowCount(); ++row)
            QVERIFY(liverySearch.data(liverySearch.index(row, 0)).toString().contains("Lufthansa"));
    }

    void documentsSeeRowsAndLiveries()
    {
        // Declared before the engine and so destroyed after it: the bindings that read the model
        // are gone first.
        MTLAircraftListModel model(nullptr);
        model.loadMtlList(webList());

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/imports"));
        // Has to be set before create(), as the bindings look up aircraftList while the object is
        // made. A context property does not pass ownership to the engine.
        engine.rootContext()->setContextProperty("aircraftList", &model);
        QQmlComponent component(&engine);
        // Rows are read on both sides of the valid range and inside it, and the look-ups are
        // chained from type to livery to property. The role comes from the enum of the registered
        // type, so the import of PilotUi must provide that type as well as SearchModel.
        component.setData(R"(
import QtQml
import PilotUi
QtObject {
    property var outside: aircraftList.get(-1)
    property var pastEnd: aircraftList.get(aircraftList.count)
    property string firstCode: aircraftList.get(0).code
    property int count: aircraftList.count
    property var search: SearchModel {
        sourceModel: aircraftList
        filterRole: MTLAircraftListModel.AircraftCodeRole
    }
    property string liveryCode: aircraftList.getMtlListModelByAircraftCode("B738").getMtlByIndex(1).mtlName
    property string liveryName: aircraftList.getMtlListModelByIndex(0).get(0).display
    property int kLm: aircraftList.getMtlListModelByIndex(0).mtlIndex("B738KLM")
    property var noType: aircraftList.getMtlListModelByAircraftCode("ZZZC")
    function filter(text) { search.setFilterFixedString(text); return search.rowCount() }
}
)",
                          QUrl("qrc:/test.qml"));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // A row outside the list may reach the document as null or as an undefined value; both are
        // accepted.
        QVERIFY(object->property("outside").isNull() || !object->property("outside").isValid());
        QVERIFY(!object->property("pastEnd").isValid() || object->property("pastEnd").isNull());
        QCOMPARE(object->property("firstCode").toString(), QStringLiteral("B738"));
        QCOMPARE(object->property("count").toInt(), 3);
        QCOMPARE(object->property("liveryCode").toString(), QStringLiteral("B738KLM"));
        QCOMPARE(object->property("liveryName").toString(), QStringLiteral("Ryanair"));
        QCOMPARE(object->property("kLm").toInt(), 1);
        QVERIFY(object->property("noType").value<QObject *>() == nullptr);
        QVariant rows;
        // A function written in a document takes and returns QVariant, hence the argument types.
        // Of the codes "B738", "A320" and the empty one, "b7" matches the first; the empty filter
        // then brings back all three rows.
        QMetaObject::invokeMethod(object.get(), "filter", Q_RETURN_ARG(QVariant, rows), Q_ARG(QVariant, "b7"));
        QCOMPARE(rows.toInt(), 1);
        QMetaObject::invokeMethod(object.get(), "filter", Q_RETURN_ARG(QVariant, rows), Q_ARG(QVariant, ""));
        QCOMPARE(rows.toInt(), 3);
        // Objects handed to the document stay the model's.
        engine.collectGarbage();
        // No event loop runs here, so deferred deletions have to be sent by hand. An object the
        // collector had scheduled for deletion would be gone before the next line reads it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(model.getMtlListModelByIndex(0)->getMtlByIndex(0)->mtlName(), QStringLiteral("B738RYR"));
    }
};

QTEST_GUILESS_MAIN(MTLAircraftListTest)
#include "MTLAircraftList_test.moc"
