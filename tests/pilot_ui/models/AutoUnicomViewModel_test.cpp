// The Auto UNICOM state: its start values, one synchronous dataChanged per real change and none
// for a write of the stored value, and the stage and mode names that the screens use.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

#include "AutoUnicomViewModel.h"

// Drives the view model mainly through Qt's property and enum reflection, the route by which QML
// reaches it. One slot walks the meta-object for start values, one counts dataChanged while
// properties are written by name, one pins the enum numbers, and the last repeats the writes from
// a small QML document. Each slot builds its own state object, so no value carries over. The
// running signal counts do depend on the order of writes inside a slot: a write added in the
// middle shifts every later count.
class AutoUnicomViewModelTest : public QObject
{
    Q_OBJECT
private slots:
    void startValues()
    {
        AutoUnicomViewModel state;
        const QMetaObject *meta = state.metaObject();
        // Holds the properties that do not start as an empty string. A property missing from this
        // table is expected to be empty text, so a new number or flag has to be added here.
        const QHash<QString, QVariant> special = {
            {"flightStage", int(AutoUnicomViewModel::NONE)},
            {"oceanicMode", int(AutoUnicomViewModel::NAT)},
            {"transitionAltitude", 10000},
            {"transitionLevel", 110},
            {"holdAsPublished", true},
            {"holdInboundTrack", 180},
            {"diversionActive", false},
            {"altitude", 0},
            {"pressureAltitude", 0},
            {"initialClimbAltitude", 0},
            {"stepClimbAltitude", 0},
        };
        int texts = 0;
        // propertyOffset() skips what QObject itself declares, such as objectName, which has a
        // different notify signal.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QVariant value = property.read(&state);
            QVERIFY2(property.isWritable(), property.name());
            QCOMPARE(property.notifySignal().name(), QByteArray("dataChanged"));
            if (special.contains(property.name())) {
                // Comparing through toInt() covers enums, numbers and flags alike: true becomes 1
                // and false becomes 0.
                QCOMPARE(value.toInt(), special.value(property.name()).toInt());
            } else {
                // The type is checked as well as the text, because a value of another type could
                // also convert to an empty string.
                QCOMPARE(property.metaType(), QMetaType::fromType<QString>());
                QVERIFY2(value.toString().isEmpty(), property.name());
                ++texts;
            }
        }
        // 61 properties less 50 texts leaves 11, the size of the table, so each of its entries was
        // matched by a real property.
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), 61);
        QCOMPARE(texts, 50);
    }

    void onlyRealChangesSignalOnceAndAtOnce()
    {
        AutoUnicomViewModel state;
        // No event loop runs in this slot, so a count that is right straight after a write shows
        // that the signal was emitted inside that write.
        QSignalSpy changed(&state, &AutoUnicomViewModel::dataChanged);
        // The composition runs inside the write: the value is already stored when it does.
        QString seenByHandler;
        connect(&state, &AutoUnicomViewModel::dataChanged, this,
                [&] { seenByHandler = state.property("sid").toString(); });

        // setProperty() returns false for a name the class does not declare, so the QVERIFY also
        // catches a misspelled property.
        QVERIFY(state.setProperty("sid", QStringLiteral("ANEKI1L")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(seenByHandler, QStringLiteral("ANEKI1L"));
        QVERIFY(state.setProperty("sid", QStringLiteral("ANEKI1L")));
        QCOMPARE(changed.count(), 1);

        // The window writes the altitude every second; only changes notify.
        QVERIFY(state.setProperty("altitude", 0));
        // Zero is the start value of altitude, so the count stays at 1.
        QCOMPARE(changed.count(), 1);
        // Only the first pass changes anything, from 0 to 3500; the other two write the stored
        // value and the count goes from 1 to 2.
        for (int i = 0; i < 3; ++i)
            QVERIFY(state.setProperty("altitude", 3500));
        QCOMPARE(changed.count(), 2);
        // Both writes repeat start values that were never changed, so they must be silent too.
        QVERIFY(state.setProperty("holdAsPublished", true));
        QVERIFY(state.setProperty("transitionLevel", 110));
        QCOMPARE(changed.count(), 2);
        QVERIFY(state.setProperty("holdAsPublished", false));
        QCOMPARE(changed.count(), 3);

        // No value is checked: the object holds whatever was written last.
        QVERIFY(state.setProperty("holdInboundTrack", 999));
        // The runway number is already empty, so this write adds no signal. The 999 before it and
        // the X after it do, which takes the count from 3 to 5.
        QVERIFY(state.setProperty("departureRunwayNumber", QString()));
        QVERIFY(state.setProperty("departureRunwayDesignator", QStringLiteral("X")));
        QCOMPARE(state.property("holdInboundTrack").toInt(), 999);
        QCOMPARE(changed.count(), 5);
    }

    void stagesAndModesByName()
    {
        const QMetaEnum stages = QMetaEnum::fromType<AutoUnicomViewModel::FlightStage>();
        QCOMPARE(stages.keyCount(), 31);
        const struct
        {
            const char *name;
            int value;
        } expected[] = {
            {"NONE", 0},          {"PUSH_AND_START", 1},      {"TAKE_OFF", 6},        {"CRUISE", 9},
            {"MISSED_APPROACH", 14}, {"SHORT_FINAL", 16},     {"RUNWAY_VACATED", 17}, {"EXITING_HOLD", 21},
            {"DIVERTING", 22},    {"POSITION_REPORT", 25},    {"ON_FINAL_VFR", 29},   {"END_OF_FLIGHT", 30},
        };
        // keyToValue() gives -1 for an unknown name, so a renamed stage fails here as well as a
        // renumbered one.
        for (const auto &stage : expected)
            QCOMPARE(stages.keyToValue(stage.name), stage.value);
        // Shows that the values run from 0 to 30 without gaps, in declaration order. This loop
        // alone would miss two swapped names; the table above pins twelve of them.
        for (int i = 0; i < stages.keyCount(); ++i)
            QCOMPARE(stages.value(i), i);

        const QMetaEnum modes = QMetaEnum::fromType<AutoUnicomViewModel::OceanicMode>();
        QCOMPARE(modes.keyCount(), 3);
        QCOMPARE(modes.keyToValue("NAT"), 0);
        QCOMPARE(modes.keyToValue("PACOTS"), 1);
        QCOMPARE(modes.keyToValue("RANDOM_ROUTING"), 2);
    }

    void documentsNameStagesThroughTheSingleton()
    {
        AutoUnicomViewModel state;
        // The object lives on the stack, so the QML engine must not delete it. It is also declared
        // before the engine and therefore outlives it.
        QQmlEngine::setObjectOwnership(&state, QQmlEngine::CppOwnership);
        // The registration has to come before setData(), which resolves the import while it
        // compiles the text.
        qmlRegisterSingletonInstance("PilotUi.ViewModels", 1, 0, "AutoUnicomViewModel", &state);
        QSignalSpy changed(&state, &AutoUnicomViewModel::dataChanged);

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml\n"
                          "import PilotUi.ViewModels 1.0\n"
                          "QtObject {\n"
                          "  property bool takeOff: AutoUnicomViewModel.flightStage === AutoUnicomViewModel.TAKE_OFF\n"
                          "  Component.onCompleted: {\n"
                          "    AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAKE_OFF\n"
                          "    AutoUnicomViewModel.flightStage = AutoUnicomViewModel.TAKE_OFF\n"
                          "    AutoUnicomViewModel.oceanicMode = AutoUnicomViewModel.PACOTS\n"
                          "    AutoUnicomViewModel.departureRunwayNumber = \"25\"\n"
                          "  }\n"
                          "}\n",
                          QUrl());
        // Component.onCompleted runs within create(), so all of the document's writes are done
        // when it returns.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Four assignments, three signals: the second TAKE_OFF writes the stored value.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(state.property("flightStage").toInt(), int(AutoUnicomViewModel::TAKE_OFF));
        QCOMPARE(state.property("oceanicMode").toInt(), int(AutoUnicomViewModel::PACOTS));
        QCOMPARE(state.property("departureRunwayNumber").toString(), QStringLiteral("25"));
        // The binding was first evaluated with the stage at NONE; it turns true only because
        // dataChanged makes QML evaluate it again.
        QCOMPARE(object->property("takeOff").toBool(), true);

        // A second window opening finds every value kept; writing the same values again is silent.
        std::unique_ptr<QObject> again(component.create());
        QCOMPARE(again->property("takeOff").toBool(), true);
        QCOMPARE(changed.count(), 3);
    }
};

QTEST_GUILESS_MAIN(AutoUnicomViewModelTest)
#include "AutoUnicomViewModel_test.moc"
