// The network-connect view model against the fake plugin: the four connect frames in order with
// their exact values, the observer and follow-me callsign rules, every refusal (with nothing sent
// and nothing saved), credentials the plugin's datum or the network's lines cannot carry, the port
// range, the server list from the web API's reply, and the aircraft and livery choice.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "ExternalUIConfiguration.h"
#include "LoginViewModel.h"
#include "MTLAircraftListModel.h"
#include "MainViewModel.h"
#include "NetworkConnectViewModel.h"
#include "ServerListModel.h"
#include "ViewModelTestSupport.h"
#include "XeltApi.h"

using namespace vmtest;

namespace
{
// The id holds the same digits that fillForm gives the login as network ID. The staff list is
// empty unless a caller passes one, so an ordinary profile earns no staff callsign.
QJsonObject profile(const QString &firstName, const QString &lastName, const QJsonArray &staffPositions = {})
{
    return QJsonObject{{"id", 1234567},
                       {"firstName", firstName},
                       {"lastName", lastName},
                       {"divisionId", "EUD"},
                       {"userStaffPositions", staffPositions}};
}

// An empty divisionId is a case of its own: callsignRules then expects "XELT-" in front of the id,
// unless staffPositionId is "-CH" or "-ACH".
QJsonObject staffPosition(const QString &id, const QString &divisionId, const QString &staffPositionId)
{
    return QJsonObject{{"id", id}, {"divisionId", divisionId}, {"staffPositionId", staffPositionId}};
}

// Each type covers a different case: A320 has two liveries, so a choice other than the first can
// be told apart; B738 has one; C172 has none, so nothing can be connected with it; the codes of
// ODD1 contain the separators the form must refuse.
QJsonDocument aircraftList()
{
    auto type = [](const char *code, const char *model, QJsonArray liveries) {
        return QJsonObject{{"icaoCode", code},
                           {"model", model},
                           {"manufacture", QJsonObject{{"name", "Maker"}}},
                           {"aircraftTextures", liveries}};
    };
    auto livery = [](const char *mtl, const char *name) { return QJsonObject{{"mtlId", mtl}, {"name", name}}; };
    return QJsonDocument(QJsonArray{
        type("A320", "A320-200", {livery("A320DLH", "Lufthansa"), livery("A320SWR", "Swiss")}),
        type("B738", "737-800", {livery("B738KLM", "KLM")}),
        type("C172", "Skyhawk", {}),
        type("ODD1", "Odd", {livery("ODD|1", "Pipe"), livery("ODD:2", "Colon")}),
    });
}

// The payload is a 16-bit opcode and a 64-bit flag, both low byte first: connecting gives 01 10
// followed by 01 and seven zero bytes, disconnecting gives 01 10 and eight zero bytes.
Bytes networkControl(bool connect)
{
    return Writer().u16(OpNetworkControl).u64(connect ? 1 : 0).bytes;
}

// Hex text in a QList lets QCOMPARE compare whole frame sequences and print the first element that
// differs, in a form that can be read byte by byte.
QList<QByteArray> hexes(const std::vector<Bytes> &payloads)
{
    QList<QByteArray> list;
    for (const Bytes &payload : payloads)
        list.append(linktest::hex(payload));
    return list;
}

// Builds a resolver reply without any network. The addresses keep the order given, which matters
// because the form is expected to pick the first IPv4 one.
QHostInfo answer(const QStringList &addresses, QHostInfo::HostInfoError error = QHostInfo::NoError)
{
    QHostInfo info;
    QList<QHostAddress> list;
    for (const QString &address : addresses)
        list.append(QHostAddress(address));
    info.setAddresses(list);
    info.setError(error);
    // The error text is set just for failures and differs from the alert the tests expect, so the
    // form's own wording is what gets checked.
    if (error != QHostInfo::NoError)
        info.setErrorString(QStringLiteral("not found"));
    return info;
}
} // namespace

// One environment serves all the tests, and Qt Test runs the slots in the order they are declared.
// Form fields, settings and the voice server therefore carry over from one test to the next;
// fillForm resets the fields a connect needs, but not the voice server, which
// connectSendsFourFramesInOrder sets first. Keep this in mind when moving or adding a test.
class NetworkConnectViewModelTest : public QObject
{
    Q_OBJECT

private:
    // Owns the form, the login and the main view model behind the helpers below. It exists from
    // initTestCase to cleanupTestCase, so form() must not be called outside that span.
    std::unique_ptr<ViewModelEnvironment> m_env;
    // Counts mtlLoaded signals from the shared form; the connection is made before the list is
    // loaded, so the first one is not missed.
    int m_mtlLoaded = 0;
    // Names handed to answerFor, in order. The list grows across tests, so a test that checks it
    // has to clear it first.
    QStringList m_lookedUp;

    NetworkConnectViewModel &form() { return m_env->networkConnect(); }

    // A form ready to connect: callsign, the A320 in Swiss colours, a dotted server, the default port.
    void fillForm(const QString &callsign)
    {
        NetworkConnectViewModel &model = form();
        model.setProperty("callsign", callsign);
        // Both flags are switched off because the form is shared and an earlier row may have left
        // one on; the observer flag would change which callsigns are accepted.
        model.setProperty("connectAsObserver", false);
        model.setProperty("connectAsFollowMe", false);
        model.setProperty("serverIP", QStringLiteral("127.0.0.1"));
        model.setProperty("serverPort", 6809);
        // The enum goes through the property system as an int, the same type the saved setting
        // has.
        model.setProperty("useVoice", int(NetworkConnectViewModel::RX_TX));
        model.setProperty("hideAdmSupRating", false);
        // The aircraft has to come before the livery: a livery is looked up among those of the
        // selected type, and a code from another type leaves none selected. A320SWR is the second
        // A320 livery, so it differs from the one a fresh selection would give.
        model.selectMtlAircraft(QStringLiteral("A320"));
        model.selectMtlVariant(QStringLiteral("A320SWR"));
        m_env->login().setVid(QStringLiteral("1234567"));
        m_env->login().setPassword(QStringLiteral("s3cret pass"));
        // This also clears any staff positions a previous row set, so a test that needs some must
        // call setUser again after fillForm.
        m_env->setUser(profile(QStringLiteral("Ana"), QStringLiteral("Silva")));
    }

    // Connects; the frames sent, and the alerts and frequency lines shown.
    std::vector<Bytes> connectForm(bool &result, QStringList &shown)
    {
        // The recorder is local, so the lines returned belong to this attempt alone. It has to
        // exist before the connect, or an alert shown during the call would be lost.
        MainRecorder recorder(m_env->main());
        // The lambda writes the return value of networkConnect through the reference while the
        // frames are being collected. With laterLookup the answer comes after this call, so its
        // frames and alerts are not in what is returned here.
        const std::vector<Bytes> sent = m_env->framesSentBy([&] { result = form().networkConnect(); });
        shown = recorder.lines();
        return sent;
    }

    // The value has ten fields joined by "|": callsign, network ID, password, full name, livery
    // code, the hide-rating flag, the observer flag, the follow-me flag, server address and port.
    // A "|" inside a field would shift those behind it, hence the refusals tested below.
    static Bytes credentials(const std::string &value) { return datum(DatumCredentials, value); }

    // The test's name server: its answers, by name.
    QHostInfo answerFor(const QString &name)
    {
        // The name is noted before it is judged, so a name that fails to resolve is recorded too.
        m_lookedUp.append(name);
        if (name == QLatin1String("fsd.example.net"))
            return answer({"2001:db8::1", "192.0.2.10", "192.0.2.11"});
        if (name == QLatin1String("v6only.example.net"))
            return answer({"2001:db8::2"});
        return answer({}, QHostInfo::HostNotFound);
    }

    // A look-up that answers at once.
    NetworkConnectViewModel::HostLookup immediateLookup()
    {
        // The callback runs before the look-up returns, so the whole connect, including a refusal
        // for an unknown host, finishes inside networkConnect and shows in its return value. The
        // context object is not needed, as nothing outlives the call.
        return [this](const QString &name, QObject *, std::function<void(const QHostInfo &)> done) {
            done(answerFor(name));
        };
    }

    // A look-up that answers when the test says so (the last one started).
    struct LaterLookup
    {
        QString name;
        // The callback the form passed in. Calling it plays the part of the name server's reply; a
        // test that wants to answer an older look-up must copy it before the next one replaces it.
        std::function<void(const QHostInfo &)> done;
    };
    NetworkConnectViewModel::HostLookup laterLookup(LaterLookup &pending)
    {
        // The struct is captured by reference, so it must live for as long as this look-up is
        // installed in the form.
        return [&pending](const QString &name, QObject *, std::function<void(const QHostInfo &)> done) {
            pending = {name, std::move(done)};
        };
    }

private slots:
    void initTestCase()
    {
        // The order below counts: the signal is connected before the list is loaded, and the fake
        // look-up is installed before any test connects, so no real name server is asked. If
        // establish() fails, Qt Test runs none of the test functions.
        m_env = std::make_unique<ViewModelEnvironment>();
        connect(&form(), &NetworkConnectViewModel::mtlLoaded, this, [this] { ++m_mtlLoaded; });
        m_env->main().mtlAircraftListModel()->loadMtlList(aircraftList());
        form().setHostLookup(immediateLookup());
        QVERIFY(m_env->establish());
    }

    void cleanupTestCase() { m_env.reset(); }

    // Exactly one signal for one loaded list: zero would mean the form does not pass it on, two
    // that it is connected twice.
    void aircraftListLoadedIsPassedOn() { QCOMPARE(m_mtlLoaded, 1); }

    void connectSendsFourFramesInOrder()
    {
        // Lower case and surrounding blanks are typed on purpose: the credentials, the form and
        // the settings must all show SWR12.
        fillForm(QStringLiteral("  swr12 "));
        // Receive-only and the hidden rating differ from what fillForm sets, so the "2" in the
        // voice frame and the "1" in the sixth credentials field can come from nothing but these
        // two lines.
        form().setProperty("useVoice", int(NetworkConnectViewModel::RX_ONLY));
        form().setProperty("hideAdmSupRating", true);
        // The voice server is not a form field; it arrives with the server list as an element of
        // type "U". Its address is sent as received, port included.
        m_env->api().serverListReceived(QJsonDocument(QJsonArray{
            QJsonObject{{"id", "VOICE"}, {"ip", "voice.example.net:3782"}, {"type", "U"}, {"maximumConnections", 1}}}));
        bool result = false;
        QStringList shown;
        const std::vector<Bytes> sent = connectForm(result, shown);
        QVERIFY(result);
        QCOMPARE(shown, QStringList());
        // The voice server, credentials and voice mode come before the connect command, so the
        // plugin holds all the values when it is told to connect. Comparing the complete list also
        // catches a surplus or swapped frame.
        QCOMPARE(hexes(sent), hexes({
                                  oneText(OpVoiceServer, "voice.example.net:3782"),
                                  credentials("SWR12|1234567|s3cret pass|Ana Silva     |A320SWR|1|0|0|127.0.0.1|6809"),
                                  datum(DatumUseVoice, "2"),
                                  networkControl(true),
                              }));
        // The last frame written out: CL_NETWORK_CONTROL with the 64-bit 1.
        QCOMPARE(linktest::hex(sent.back()), QByteArray("01 10 01 00 00 00 00 00 00 00"));

        // The choices are saved, and the form shows the callsign as sent.
        QCOMPARE(form().callsign(), QStringLiteral("SWR12"));
        // The five blanks after the name are part of the value sent, so they must not be trimmed
        // here or in the expected credentials.
        QCOMPARE(form().sentFullName(), QStringLiteral("Ana Silva     "));
        QCOMPARE(sExternalUIConfiguration->lastCallsign(), QStringLiteral("SWR12"));
        QCOMPARE(sExternalUIConfiguration->mtlAircraft(), QStringLiteral("A320"));
        QCOMPARE(sExternalUIConfiguration->mtlVariant(), QStringLiteral("A320SWR"));
        QCOMPARE(sExternalUIConfiguration->useVoice(), 2);
        QVERIFY(sExternalUIConfiguration->hideAdmSupRating());
        // A separate QSettings object reads the stored keys, which shows that the values were
        // written out and not just kept in the configuration object.
        QSettings stored(QStringLiteral("PilotClient"), QStringLiteral("XELT Pilot Client"));
        QCOMPARE(stored.value(QStringLiteral("network/callsign")).toString(), QStringLiteral("SWR12"));
        QCOMPARE(stored.value(QStringLiteral("network/mtl_variant")).toString(), QStringLiteral("A320SWR"));
        QCOMPARE(form().lastSelectedMtlAircraft(), QStringLiteral("A320"));
        QCOMPARE(form().lastSelectedMtlVariant(), QStringLiteral("A320SWR"));
    }

    // Each row gives the typed callsign, the two flags and the staff positions, then the callsign
    // expected in the credentials and the one line the user should see.
    void callsignRules_data()
    {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<bool>("observer");
        QTest::addColumn<bool>("followMe");
        QTest::addColumn<QJsonArray>("staff");
        QTest::addColumn<QString>("sentCallsign"); // empty: refused
        QTest::addColumn<QString>("shown");

        // These follow the recorder's format: "line|text|colour" for a line in the frequency
        // window and "alert|text" for an alert.
        const QString observerLine = QStringLiteral(
            "line|You are connected as Observer. Your aircraft will not be displayed on the network.|Orange");
        const QString followMeLine = QStringLiteral("line|You are connected as Follow Me.|Orange");
        const QString useObs = QStringLiteral("alert|Please use _OBS for observers (or shared cockpit).");
        const QString badFollowMe = QStringLiteral("alert|Invalid callsign format for follow me.");

        QTest::newRow("observer _OBS, typed in lower case with blanks")
            << " lfpg_obs " << true << false << QJsonArray() << "LFPG_OBS" << observerLine;
        QTest::newRow("observer without _OBS") << "ABCD" << true << false << QJsonArray() << "" << useObs;
        QTest::newRow("observer _obs is upper-cased first") << "lfpg_obs" << true << false << QJsonArray()
                                                            << "LFPG_OBS" << observerLine;
        // Without a division the position id ABCD must be typed as XELT-ABCD; the next row shows
        // that plain ABCD is then refused with the _OBS hint.
        QTest::newRow("staff without division: XELT- and the id")
            << "XELT-ABCD" << true << false << QJsonArray{staffPosition("ABCD", "", "XX")} << "XELT-ABCD"
            << observerLine;
        QTest::newRow("staff without division, the bare id refused")
            << "ABCD" << true << false << QJsonArray{staffPosition("ABCD", "", "XX")} << "" << useObs;
        QTest::newRow("staff of a division: the id") << "EUD-DIR" << true << false
                                                     << QJsonArray{staffPosition("EUD-DIR", "EUD", "DIR")}
                                                     << "EUD-DIR" << observerLine;
        // A position id of "-CH", or "-ACH" in the next row, lets the bare id through although the
        // division is empty, where "XX" above does not.
        QTest::newRow("chief: the id") << "ABCD" << true << false << QJsonArray{staffPosition("ABCD", "", "-CH")}
                                       << "ABCD" << observerLine;
        QTest::newRow("assistant chief: the id") << "ABCD" << true << false
                                                 << QJsonArray{staffPosition("ABCD", "", "-ACH")} << "ABCD"
                                                 << observerLine;
        // XELT-WXYZ does not fit the first position, so the form has to go on to the second
        // instead of stopping at the first mismatch.
        QTest::newRow("second position matches")
            << "XELT-WXYZ" << true << false
            << QJsonArray{staffPosition("ABCD", "EUD", "X"), staffPosition("WXYZ", "", "Y")} << "XELT-WXYZ"
            << observerLine;
        // The accepted shape is four letters, "_FM_" and at least one more character. The rows
        // below take away the suffix, use lower case, add "-X" at the end and drop a letter.
        QTest::newRow("follow-me") << "LFPG_FM_1" << false << true << QJsonArray() << "LFPG_FM_1" << followMeLine;
        QTest::newRow("follow-me without a suffix") << "LFPG_FM_" << false << true << QJsonArray() << ""
                                                    << badFollowMe;
        QTest::newRow("follow-me in lower case") << "lfpg_fm_1" << false << true << QJsonArray() << "LFPG_FM_1"
                                                 << followMeLine;
        QTest::newRow("follow-me: only the start counts") << "LFPG_FM_1-X" << false << true << QJsonArray()
                                                          << "LFPG_FM_1-X" << followMeLine;
        QTest::newRow("follow-me with three letters") << "LFP_FM_1" << false << true << QJsonArray() << ""
                                                      << badFollowMe;
        // LFPG_OBS is no valid follow-me callsign, yet it is accepted and just the observer line
        // appears. Both flags still go out as 1 in the credentials.
        QTest::newRow("both flags: the observer rule alone")
            << "LFPG_OBS" << true << true << QJsonArray() << "LFPG_OBS" << observerLine;
    }

    void callsignRules()
    {
        QFETCH(QString, callsign);
        QFETCH(bool, observer);
        QFETCH(bool, followMe);
        QFETCH(QJsonArray, staff);
        QFETCH(QString, sentCallsign);
        QFETCH(QString, shown);
        fillForm(callsign);
        // fillForm has just set a profile without staff positions, so the row's own profile must
        // come after it.
        m_env->setUser(profile(QStringLiteral("Ana"), QStringLiteral("Silva"), staff));
        form().setProperty("connectAsObserver", observer);
        form().setProperty("connectAsFollowMe", followMe);
        // A marker that no row uses as a callsign: if a refused attempt saved anything, BEFORE
        // would be gone.
        sExternalUIConfiguration->setCallsign(QStringLiteral("BEFORE"));
        bool result = false;
        QStringList lines;
        const std::vector<Bytes> sent = connectForm(result, lines);
        // One line is expected in both outcomes, the alert for a refusal or the notice for a
        // connection; a second line fails the row.
        QCOMPARE(lines, QStringList{shown});
        if (sentCallsign.isEmpty())
        {
            QVERIFY(!result);
            QVERIFY2(sent.empty(), qPrintable(describe(sent)));
            QCOMPARE(sExternalUIConfiguration->lastCallsign(), QStringLiteral("BEFORE")); // nothing saved
            // The form shows the trimmed, upper-case callsign even after a refusal, so normalising
            // happens before the rules are applied.
            QCOMPARE(form().callsign(), callsign.trimmed().toUpper());
            return;
        }
        QVERIFY(result);
        // The count is checked first because a failed QCOMPARE leaves the function, which keeps
        // sent[1] below within bounds.
        QCOMPARE(sent.size(), size_t(4));
        const std::string value = QStringLiteral("%1|1234567|s3cret pass|Ana Silva     |A320SWR|0|%2|%3|127.0.0.1|6809")
                                      .arg(sentCallsign)
                                      .arg(int(observer))
                                      .arg(int(followMe))
                                      .toStdString();
        QCOMPARE(linktest::hex(sent[1]), linktest::hex(credentials(value)));
        QCOMPARE(sExternalUIConfiguration->lastCallsign(), sentCallsign);
    }

    // A row is one "key=value" change to an otherwise valid form, so the alert can be traced to
    // that change. refusals() maps the key to a setter.
    void refusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("alert");
        QTest::newRow("no callsign") << "callsign=" << "Callsign is required";
        QTest::newRow("blank callsign") << "callsign=   " << "Callsign is required";
        QTest::newRow("no livery") << "variant=none" << "Please select MTL";
        QTest::newRow("aircraft without liveries") << "aircraft=C172" << "Please select MTL";
        QTest::newRow("no server") << "server=" << "Please select Server";
        QTest::newRow("unknown host") << "server=nowhere.example.net" << "Invalid server IP or host name";
        QTest::newRow("IPv6 only") << "server=v6only.example.net" << "No IPv4 address found for server";
        // An IPv6 literal is recognised as an address, so the alert is about the missing IPv4
        // address and not about an invalid name.
        QTest::newRow("IPv6 literal") << "server=::1" << "No IPv4 address found for server";
        QTest::newRow("port 70000") << "port=70000" << "Invalid server port";
        // 65536 is the first value beyond 16 bits; cut to 16 bits it would become 0, and 70000
        // would become the plausible port 4464. The range must therefore be checked on the full
        // int.
        QTest::newRow("port 65536") << "port=65536" << "Invalid server port";
        QTest::newRow("port 0") << "port=0" << "Invalid server port";
        QTest::newRow("negative port") << "port=-1" << "Invalid server port";
        // The field's name is put in front of this shared ending, so each row also proves that the
        // alert names the right field.
        const QString cannot = QStringLiteral(" cannot contain \"|\", \":\" or a line break.");
        QTest::newRow("callsign with a colon") << "callsign=SWR:12" << "The callsign" + cannot;
        QTest::newRow("callsign with a bar") << "callsign=SWR|12" << "The callsign" + cannot;
        QTest::newRow("network id with a bar") << "vid=123|4567" << "The network ID" + cannot;
        QTest::newRow("password with a bar") << "password=pa|ss" << "The password" + cannot;
        QTest::newRow("password with a colon") << "password=pa:ss" << "The password" + cannot;
        QTest::newRow("password with a line break") << "password=pa\r\nss" << "The password" + cannot;
        QTest::newRow("name with a colon") << "lastName=Sil:va" << "The full name" + cannot;
        QTest::newRow("livery with a bar") << "odd=ODD|1" << "The MTL code" + cannot;
        QTest::newRow("livery with a colon") << "odd=ODD:2" << "The MTL code" + cannot;
    }

    // Fills a valid form, spoils one value and expects a single alert, no frames and untouched
    // settings.
    void refusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, alert);
        fillForm(QStringLiteral("SWR12"));
        const QString key = change.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first "=", blanks and line breaks included: "callsign="
        // yields an empty text and "callsign=   " three blanks. For "variant=none" the value is
        // not used.
        const QString value = change.section(QLatin1Char('='), 1);
        if (key == QLatin1String("callsign"))
            form().setProperty("callsign", value);
        else if (key == QLatin1String("variant"))
            form().selectMtlVariant(QStringLiteral("NO-SUCH-LIVERY"));
        else if (key == QLatin1String("aircraft"))
            form().selectMtlAircraft(value);
        else if (key == QLatin1String("server"))
            form().setProperty("serverIP", value);
        else if (key == QLatin1String("port"))
            form().setProperty("serverPort", value.toInt());
        else if (key == QLatin1String("vid"))
            m_env->login().setVid(value);
        else if (key == QLatin1String("password"))
            m_env->login().setPassword(value);
        else if (key == QLatin1String("lastName"))
            m_env->setUser(profile(QStringLiteral("Ana"), value));
        else if (key == QLatin1String("odd"))
        {
            // The type has to be selected first, as its odd livery codes are found under ODD1
            // alone.
            form().selectMtlAircraft(QStringLiteral("ODD1"));
            form().selectMtlVariant(value);
        }
        // The marker is also written to the store, so the checks at the end can tell both a
        // changed configuration object and a changed settings file.
        sExternalUIConfiguration->setMtlVariant(QStringLiteral("BEFORE"));
        sExternalUIConfiguration->saveConfiguration();
        // Starts as the opposite of what is expected, so a connect that never set it would fail
        // the check.
        bool result = true;
        QStringList shown;
        const std::vector<Bytes> sent = connectForm(result, shown);
        QVERIFY(!result);
        QCOMPARE(shown, QStringList{"alert|" + alert});
        QVERIFY2(sent.empty(), qPrintable(describe(sent)));
        QCOMPARE(sExternalUIConfiguration->mtlVariant(), QStringLiteral("BEFORE"));
        QSettings stored(QStringLiteral("PilotClient"), QStringLiteral("XELT Pilot Client"));
        QCOMPARE(stored.value(QStringLiteral("network/mtl_variant")).toString(), QStringLiteral("BEFORE"));
    }

    // The port is checked after the name was resolved: the form then shows the address.
    void hostNamesAreResolvedFirst()
    {
        fillForm(QStringLiteral("SWR12"));
        form().setProperty("serverIP", QStringLiteral("fsd.example.net"));
        form().setProperty("serverPort", 70000);
        // Earlier tests have left names in the list, and the check below wants exactly one.
        m_lookedUp.clear();
        bool result = true;
        QStringList shown;
        QVERIFY(connectForm(result, shown).empty());
        QCOMPARE(shown, QStringList{"alert|Invalid server port"});
        QCOMPARE(form().serverIP(), QStringLiteral("192.0.2.10"));
        QCOMPARE(m_lookedUp, QStringList{"fsd.example.net"});

        // A name that resolves, with the highest port: the first IPv4 address is sent.
        form().setProperty("serverIP", QStringLiteral("fsd.example.net"));
        // 65535 is the highest port accepted, one below the value refused in refusals_data. The
        // host name had to be typed again because the previous attempt left its address in the
        // form.
        form().setProperty("serverPort", 65535);
        const std::vector<Bytes> sent = connectForm(result, shown);
        QVERIFY(result);
        QCOMPARE(linktest::hex(sent.at(1)),
                 linktest::hex(credentials("SWR12|1234567|s3cret pass|Ana Silva     |A320SWR|0|0|0|192.0.2.10|65535")));

        // A dotted address is not looked up.
        m_lookedUp.clear();
        form().setProperty("serverIP", QStringLiteral("198.51.100.7"));
        form().setProperty("serverPort", 6809);
        // All four frames go out while the look-up list stays empty, so the dotted address was
        // used directly.
        QCOMPARE(connectForm(result, shown).size(), size_t(4));
        QVERIFY(result);
        QVERIFY(m_lookedUp.isEmpty());
    }

    // A name server that takes its time holds nothing up: the form is on its way at once, and the
    // connection goes out when the answer comes; a disconnect or another attempt in between
    // abandons it.
    void hostNamesAreLookedUpInTheBackground()
    {
        // Declared before the guard below, so it is destroyed after it: the form has its immediate
        // look-up back before the struct that the later one refers to is gone.
        LaterLookup pending;
        form().setHostLookup(laterLookup(pending));
        // A failed check returns early from the test; the guard still puts the immediate look-up
        // back for the tests that follow.
        const auto restore = qScopeGuard([this] { form().setHostLookup(immediateLookup()); });
        fillForm(QStringLiteral("SWR12"));
        form().setProperty("serverIP", QStringLiteral("fsd.example.net"));

        bool result = false;
        QStringList shown;
        QVERIFY(connectForm(result, shown).empty());
        // True means the attempt is under way, not that anything was sent. A look-up that later
        // fails can no longer change this value and reports through an alert instead.
        QVERIFY(result);
        QVERIFY(shown.isEmpty());
        QVERIFY(form().lookingUp());
        QCOMPARE(pending.name, QStringLiteral("fsd.example.net"));

        // This recorder stays for the rest of the test, because late answers arrive outside
        // connectForm and its own recorder is gone by then.
        MainRecorder recorder(m_env->main());
        // The answer is delivered inside framesSentBy, so the four frames are credited to the
        // callback and not to the click that started the look-up.
        std::vector<Bytes> sent = m_env->framesSentBy([&] { pending.done(answerFor(pending.name)); });
        QCOMPARE(sent.size(), size_t(4));
        QCOMPARE(linktest::hex(sent.at(1)),
                 linktest::hex(credentials("SWR12|1234567|s3cret pass|Ana Silva     |A320SWR|0|0|0|192.0.2.10|6809")));
        QCOMPARE(form().serverIP(), QStringLiteral("192.0.2.10"));
        QVERIFY(!form().lookingUp());

        // A failed look-up shows its alert when it ends.
        form().setProperty("serverIP", QStringLiteral("nowhere.example.net"));
        QVERIFY(connectForm(result, shown).empty());
        QVERIFY(result);
        sent = m_env->framesSentBy([&] { pending.done(answerFor(pending.name)); });
        QVERIFY(sent.empty());
        // The list has this one alert, so the successful connection before it showed nothing.
        QCOMPARE(recorder.lines(), QStringList{"alert|Invalid server IP or host name"});

        // Disconnect while the name is looked up: the answer connects nothing.
        form().setProperty("serverIP", QStringLiteral("fsd.example.net"));
        QVERIFY(connectForm(result, shown).empty());
        // A copy of the callback lets the test deliver the answer after the disconnect, as a slow
        // name server would.
        const auto abandoned = pending.done;
        sent = m_env->framesSentBy([&] {
            form().networkDisconnect();
            abandoned(answerFor(QStringLiteral("fsd.example.net")));
        });
        // The one frame is the disconnect itself. The late answer, though it resolves well, adds
        // none.
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(linktest::hex(sent.at(0)), linktest::hex(networkControl(false)));
        QVERIFY(!form().lookingUp());

        // A second attempt replaces the first: only its answer counts.
        form().setProperty("serverIP", QStringLiteral("fsd.example.net"));
        QVERIFY(connectForm(result, shown).empty());
        // Copied now, since the second attempt overwrites pending with its own callback.
        const auto first = pending.done;
        form().setProperty("serverIP", QStringLiteral("nowhere.example.net"));
        QVERIFY(connectForm(result, shown).empty());
        const auto second = pending.done;
        // The stale answer holds a usable address, yet it neither connects nor ends the look-up
        // still running for the second name.
        sent = m_env->framesSentBy([&] { first(answerFor(QStringLiteral("fsd.example.net"))); });
        QVERIFY(sent.empty());
        QVERIFY(form().lookingUp());
        // The second name does not resolve, so nothing is sent here either, but this answer does
        // count: it ends the look-up.
        sent = m_env->framesSentBy([&] { second(answerFor(QStringLiteral("nowhere.example.net"))); });
        QVERIFY(sent.empty());
        QVERIFY(!form().lookingUp());
    }

    // The full name goes as one line: white space runs, line breaks included, become one blank.
    void fullNameIsSimplified()
    {
        fillForm(QStringLiteral("SWR12"));
        // The parts join to " Ana", tab, blank, "Sil", line break, "va ", which becomes "Ana Sil
        // va". The five trailing blanks still follow it, so they are added after the white space
        // is reduced. A line break in the name is thus mended, whereas one in the password is
        // refused.
        m_env->setUser(profile(QStringLiteral(" Ana\t"), QStringLiteral("Sil\r\nva ")));
        bool result = false;
        QStringList shown;
        const std::vector<Bytes> sent = connectForm(result, shown);
        QVERIFY(result);
        QCOMPARE(linktest::hex(sent.at(1)),
                 linktest::hex(credentials("SWR12|1234567|s3cret pass|Ana Sil va     |A320SWR|0|0|0|127.0.0.1|6809")));
    }

    void serverList()
    {
        // A fresh form: no voice server until a list names one.
        NetworkConnectViewModel fresh(&m_env->api());
        // The fresh form listens to the same web API object as the shared one, so the lists
        // emitted below reach both.
        QSignalSpy changed(&fresh, &NetworkConnectViewModel::serverListChanged);
        // Loads are 50, 10, 1 and 30 percent for EUROPE, AMERICA, EUROPE-WS and ASIA. The others
        // must be left out: FULL has a maximum of 0, NOMAX has none, TEXTMAX gives it as text, and
        // OTHER has an unknown type.
        m_env->api().serverListReceived(QJsonDocument(QJsonArray{
            QJsonObject{{"id", "EUROPE"}, {"ip", "192.0.2.1"}, {"type", "N"}, {"currentConnections", 50}, {"maximumConnections", 100}},
            QJsonObject{{"id", "AMERICA"}, {"ip", "192.0.2.2"}, {"type", "N"}, {"currentConnections", 10}, {"maximumConnections", 100}},
            QJsonObject{{"id", "EUROPE-WS"}, {"ip", "192.0.2.3"}, {"type", "N"}, {"currentConnections", 1}, {"maximumConnections", 100}},
            QJsonObject{{"id", "FULL"}, {"ip", "192.0.2.4"}, {"type", "N"}, {"currentConnections", 0}, {"maximumConnections", 0}},
            QJsonObject{{"id", "NOMAX"}, {"ip", "192.0.2.5"}, {"type", "N"}},
            QJsonObject{{"id", "TEXTMAX"}, {"ip", "192.0.2.6"}, {"type", "N"}, {"maximumConnections", "100"}},
            QJsonObject{{"id", "OTHER"}, {"ip", "192.0.2.7"}, {"type", "X"}, {"maximumConnections", 100}},
            QJsonObject{{"id", "ASIA"}, {"ip", "192.0.2.8"}, {"type", "N"}, {"currentConnections", 30}, {"maximumConnections", 100}},
        }));
        // One signal for the whole reply, not one for each server in it.
        QCOMPARE(changed.count(), 1);
        ServerListModel *servers = fresh.serverListModel();
        QStringList rows;
        // Joins name and address, so a row whose address belongs to another server would be
        // noticed.
        for (int row = 0; row < servers->rowCount(); ++row)
            rows.append(servers->data(servers->index(row), ServerListModel::NameRole).toString() + QLatin1Char('@') +
                        servers->getIpByIndex(row));
        // Sorted by load when each server came, except the "WS" one, which was only appended
        // (and is sorted in with the rest by the next sorted insertion); the local row last.
        QCOMPARE(rows, (QStringList{"EUROPE-WS@192.0.2.3", "AMERICA@192.0.2.2", "ASIA@192.0.2.8", "EUROPE@192.0.2.1",
                                    "Connector@127.0.0.1"}));
        QVERIFY(fresh.voiceServer().isEmpty());

        // A list without servers still has the local row; a later "U" element names the voice server.
        m_env->api().serverListReceived(QJsonDocument(QJsonArray{
            QJsonObject{{"id", "V1"}, {"ip", "192.0.2.20"}, {"type", "U"}, {"maximumConnections", 5}},
            QJsonObject{{"id", "V2"}, {"ip", "192.0.2.21"}, {"type", "U"}, {"maximumConnections", 5}},
        }));
        // The servers of the previous reply are gone, and the "U" elements do not appear as rows.
        QCOMPARE(servers->rowCount(), 1);
        QCOMPARE(servers->getIpByIndex(0), QStringLiteral("127.0.0.1"));
        // With two voice servers in the list the last one wins.
        QCOMPARE(fresh.voiceServer(), QStringLiteral("192.0.2.21"));
        QCOMPARE(changed.count(), 2);
    }

    // Selecting a type also selects its livery and signals once; selecting a livery looks among
    // those of the current type.
    void aircraftAndLivery()
    {
        NetworkConnectViewModel &model = form();
        QSignalSpy selected(&model, &NetworkConnectViewModel::selectedMtlChanged);
        model.selectMtlAircraft(QStringLiteral("B738"));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(model.selectedMtlList()->code(), QStringLiteral("B738"));
        QCOMPARE(model.selectedMtlVariant()->mtlName(), QStringLiteral("B738KLM"));
        model.selectMtlVariant(QStringLiteral("A320SWR")); // not of this type
        QVERIFY(model.selectedMtlVariant() == nullptr);
        // The count has not moved: choosing a livery, even one that is not found, does not emit
        // selectedMtlChanged.
        QCOMPARE(selected.count(), 1);
        // An unknown type clears both the aircraft and the livery instead of keeping the previous
        // ones. With no type selected, even the valid code B738KLM then finds nothing.
        model.selectMtlAircraft(QStringLiteral("ZZZC"));
        QVERIFY(model.selectedMtlList() == nullptr);
        QVERIFY(model.selectedMtlVariant() == nullptr);
        model.selectMtlVariant(QStringLiteral("B738KLM"));
        QVERIFY(model.selectedMtlVariant() == nullptr);
    }

    void changingTheAircraftInFlight()
    {
        NetworkConnectViewModel &model = form();
        sExternalUIConfiguration->setMtlVariant(QStringLiteral("BEFORE"));
        // Without a livery changeMtl has nothing to send, and the saved one must stay as it was.
        model.selectMtlAircraft(QStringLiteral("C172")); // no livery
        std::vector<Bytes> sent = m_env->framesSentBy([&] { model.changeMtl(); });
        QVERIFY(sent.empty());
        QCOMPARE(sExternalUIConfiguration->mtlVariant(), QStringLiteral("BEFORE"));

        model.selectMtlAircraft(QStringLiteral("A320"));
        model.selectMtlVariant(QStringLiteral("A320DLH"));
        sent = m_env->framesSentBy([&] { model.changeMtl(); });
        // Changing the livery takes a single datum frame; credentials and the connect command are
        // not repeated.
        QCOMPARE(hexes(sent), hexes({datum(DatumMtl, "A320DLH")}));
        QCOMPARE(sExternalUIConfiguration->mtlAircraft(), QStringLiteral("A320"));
        QCOMPARE(sExternalUIConfiguration->mtlVariant(), QStringLiteral("A320DLH"));
        QCOMPARE(model.lastSelectedMtlVariant(), QStringLiteral("A320DLH"));
        QSettings stored(QStringLiteral("PilotClient"), QStringLiteral("XELT Pilot Client"));
        QCOMPARE(stored.value(QStringLiteral("network/mtl_variant")).toString(), QStringLiteral("A320DLH"));

        // A livery code the datum cannot carry is refused.
        MainRecorder recorder(m_env->main());
        // No livery is chosen here: selecting the type picks its first one, "ODD|1", and that is
        // what gets refused.
        model.selectMtlAircraft(QStringLiteral("ODD1"));
        sent = m_env->framesSentBy([&] { model.changeMtl(); });
        QVERIFY(sent.empty());
        QCOMPARE(recorder.lines(), QStringList{"alert|The MTL code cannot contain \"|\", \":\" or a line break."});
        // The livery saved by the successful change above is still there, so the check comes
        // before saving.
        QCOMPARE(sExternalUIConfiguration->mtlVariant(), QStringLiteral("A320DLH"));
    }

    // The slot's name hides QObject::disconnect inside this class, so a test that wants to drop a
    // signal connection must write QObject::disconnect. The bytes are spelled out here to check
    // the frame without relying on networkControl().
    void disconnect()
    {
        const std::vector<Bytes> sent = m_env->framesSentBy([&] { form().networkDisconnect(); });
        QCOMPARE(hexes(sent), QList<QByteArray>{"01 10 00 00 00 00 00 00 00 00"});
    }

    void formStartsFromTheSettings()
    {
        // These values go into the configuration all tests share, and must be set before the form
        // is built, because it takes its starting values when constructed.
        sExternalUIConfiguration->setUseVoice(0);
        sExternalUIConfiguration->setHideAdmSupRating(true);
        sExternalUIConfiguration->setCallsign(QStringLiteral("DLH4AB"));
        sExternalUIConfiguration->setMtlAircraft(QStringLiteral("B738"));
        sExternalUIConfiguration->setMtlVariant(QStringLiteral("B738KLM"));
        NetworkConnectViewModel fresh(&m_env->api());
        // The saved 0 stands for no voice, as the saved 2 stood for receive-only in the first
        // connect test.
        QCOMPARE(fresh.useVoice(), NetworkConnectViewModel::NO_VOICE);
        QVERIFY(fresh.hideAdmSupRating());
        QCOMPARE(fresh.callsign(), QStringLiteral("DLH4AB"));
        QCOMPARE(fresh.lastSelectedMtlAircraft(), QStringLiteral("B738"));
        QCOMPARE(fresh.lastSelectedMtlVariant(), QStringLiteral("B738KLM"));
        // The observer and follow-me choices and the server start from fixed defaults.
        QVERIFY(!fresh.connectAsObserver());
        QVERIFY(!fresh.connectAsFollowMe());
        QVERIFY(fresh.serverIP().isEmpty());
        QCOMPARE(fresh.serverPort(), 6809);
        // The saved codes are offered as the last selection, but no aircraft counts as selected
        // until selectMtlAircraft is called.
        QVERIFY(fresh.selectedMtlList() == nullptr);
    }
};

// Supplies main() with the application object and runs the slots. The .moc include below is needed
// because a class with Q_OBJECT is defined in a source file, not a header.
QTEST_MAIN(NetworkConnectViewModelTest)
#include "NetworkConnectViewModel_test.moc"
