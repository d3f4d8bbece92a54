// What the pilot types: texts on the active frequency and the dot commands, as exact frames at the
// fake plugin (made with its own encoder) with their echoes, alerts and sounds; texts and commands
// while the UI link is down (an alert, no echo, nothing sent); the private chats: which chat an
// incoming message goes to, selection, unread flags, the messages popup, sending in a chat.

#include <QtTest>

#include <QFile>
#include <QTextStream>

#include "ActivePrivateChatsListModel.h"
#include "AddMtlTestAircraftViewModel.h"
#include "ExternalInterfaceNetworkClient.h"
#include "MainViewModel.h"
#include "PrivateChatListModel.h"
#include "SimulatorData.h"
#include "ViewModelTestSupport.h"

using namespace vmtest;

namespace
{
// The radio number is one byte and the frequency a 32-bit count of kilohertz, so "122.8" typed for
// COM1 has to become tune(1, 122800).
Bytes tune(uint8_t radio, uint32_t kilohertz)
{
    return Writer().u16(OpRadioTuneFrequency).u8(radio).u32(kilohertz).bytes;
}

// The field order is callsign, model code, latitude, longitude, heading. The heading is in whole
// degrees: the 271.9 set in initTestCase() is expected here as 271, cut off and not rounded up to
// 272. The two doubles are compared bit for bit, so callers pass the view model's own values
// rather than typed ones.
Bytes addTestAircraft(const std::string &callsign, const std::string &mtl, double latitude, double longitude,
                      uint16_t heading)
{
    return Writer().u16(OpAddTestAircraft).str(callsign).str(mtl).f64(latitude).f64(longitude).u16(heading).bytes;
}

// Frames are compared as hex text, so that a failed comparison shows readable bytes. The list type
// also serves as the column type of the data table.
QList<QByteArray> hexes(const std::vector<Bytes> &payloads)
{
    QList<QByteArray> list;
    for (const Bytes &payload : payloads)
        list.append(linktest::hex(payload));
    return list;
}
} // namespace

// The slots share one environment and QtTest runs them in the order they are declared, so state
// carries over: the callsign SWR12, the aircraft position, the open chats, the popup's visibility
// and the link. A slot that changes the callsign or drops the link puts it back before it ends,
// and the chat tests begin with closeAllChats().
class TextCommandsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ViewModelEnvironment> m_env;

    // Taken from the clock handed to the view models, not from the system's, so a minute that
    // turns while a test runs does not make the expected text differ from the echo. It is
    // converted to local time because the echoes show local minutes.
    QString minute() const { return m_env->clock().now().toLocalTime().toString(QStringLiteral("mm")); }

    // The lines "%MM%" stands for the minute in.
    QStringList withMinute(QStringList lines) const
    {
        // The list was passed by value, so the rows of the data table keep their placeholder.
        // Lines without one, such as alerts, come through unchanged.
        for (QString &line : lines)
            line.replace(QStringLiteral("%MM%"), minute());
        return lines;
    }

    ActivePrivateChatsListModel &chats() { return *m_env->main().activePrivateChatsListModel(); }

    // Leaves no chat open and the popup hidden, which the chat tests take as their starting point.
    void closeAllChats()
    {
        MainViewModel &main = m_env->main();
        main.setMessagesPopupVisible(false);
        // The first row is closed again and again, since the remaining rows move up after each
        // removal. The loop ends only because closePrivateChat() takes the row out of the model at
        // once.
        while (chats().rowCount() > 0)
            main.closePrivateChat(chats().data(chats().index(0), ActivePrivateChatsListModel::EndpointIdRole).toString());
    }

    bool unread(const QString &endpoint)
    {
        // The answer is also false when there is no chat for the endpoint, so a test that expects
        // "not unread" relies on the chat having been seen earlier in the same test.
        auto chat = chats().getPrivateChatModelByEndpoint(endpoint);
        return chat && chat->hasUnreadMessages();
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<ViewModelEnvironment>();
        QVERIFY(m_env->establish());
        // The callsign comes in over the link as it does in flight. fromPlugin() returns once the
        // frame has been handled, so the comparison that follows needs no wait of its own.
        QVERIFY(m_env->fromPlugin({datum(DatumNetworkCallsign, "SWR12")}));
        QCOMPARE(sSimulatorData->networkCallsign(), QStringLiteral("SWR12"));
        // These numbers come back in the ".position" rows: 47.458217 is shown as +47.4582,
        // 8.555475 as +008.5555, and the altitude as 3500 ft.
        sSimulatorData->setPosition(47.458217, 8.555475, 3549.6, false, 3520);
        // The fraction is there on purpose: the test aircraft frames must carry 271, which a
        // rounded heading would miss.
        sSimulatorData->setAttitude(0, 0, 271.9);
    }

    void cleanupTestCase() { m_env.reset(); }

    // A row holds the typed text, the complete list of frames it may cause and the complete list
    // of lines the recorder may see. An empty list is a check too: no frame may leave, or no
    // alert, line or sound may appear.
    void commands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QStringList>("shown");

        auto row = [](const char *name, const QString &text, const std::vector<Bytes> &frames,
                      const QStringList &shown = {}) { QTest::newRow(name) << text << hexes(frames) << shown; };
        // Written out: DATUM 0x0100 "7000".
        QTest::newRow("transponder, upper case") << ".X 7000" << QList<QByteArray>{"00 30 00 01 04 00 00 00 37 30 30 30"}
                                                  << QStringList();
        // The code travels as a number written in text, so the leading zeros are gone: "0040" is
        // sent as "40".
        row("transponder code 0040", ".x 0040", {datum(DatumXpdrCodeA, "40")});
        // Transponder digits are octal, 0 to 7. A code with an 8 is dropped without an alert, and
        // so is one with three digits.
        row("transponder with an 8", ".x 7800", {});
        row("transponder, three digits", ".x 700", {});
        // With no argument at all the command itself counts as invalid and raises an alert, unlike
        // the malformed codes above, which stay silent.
        row("transponder without a code", ".x", {}, {"alert|Invalid command"});
        // Megahertz are typed and kilohertz are sent: 122.8 becomes 122800 and 118 becomes 118000,
        // with or without decimals.
        row("COM1 122.8", ".c1 122.8", {tune(1, 122800)});
        row("COM2 118", ".c2 118", {tune(2, 118000)});
        // The two ends of the band are tried from both sides: 118 and 136.975 are tuned, while
        // 117.975 and 137.000 further down are refused silently.
        row("COM1 upper end", ".C1 136.975", {tune(1, 136975)});
        row("COM2 121.5", ".c2 121.5", {tune(2, 121500)});
        row("COM1 above the band", ".c1 137.000", {});
        row("COM1 below the band", ".c1 117.975", {});
        row("COM1 not a number", ".c1 abc", {});
        row("COM1 on its own", ".c1", {}, {"alert|Invalid command"});
        row("ATIS", ".atis EDDF_ATIS", {oneText(OpRequestAtis, "EDDF_ATIS")});
        row("METAR", ".metar EDDF", {oneText(OpRequestMetar, "EDDF")});
        // ".wx" sends the same request as ".metar". The command word is matched in either case, as
        // ".TAF" shows, but its argument goes out as typed, so "lfpg" stays in lower case.
        row("weather, case kept", ".wx lfpg", {oneText(OpRequestMetar, "lfpg")});
        row("TAF", ".TAF egll", {oneText(OpRequestTaf, "egll")});
        // A missing airport is ignored without an alert, which differs from a bare ".x" or ".c1".
        // The same holds for ".wallop" and ".info" on their own.
        row("METAR without airport", ".metar", {});
        // The text after the command is sent whole, blanks included. The echo has two blanks
        // before the tag, and the comparison is exact.
        row("wallop", ".wallop need help", {oneText(OpWallop, "need help")},
            {"line|SWR12 (%MM%)>  [WALLOP] need help|green"});
        row("wallop on its own", ".wallop", {});
        // The recorder keeps the order of the signals, so this row also fixes that the red line
        // appears before the sound is asked for.
        row("broadcast", ".broad hello all", {oneText(OpBroadcast, "hello all")},
            {"line|SWR12 (%MM%)>  [BROADCAST] hello all|red", "sound|7"});
        // A target without a reason is refused with an alert of its own, and no kill frame is
        // sent.
        row("kill without reason", ".kill AB12", {}, {"alert|Reason for killing not provided."});
        // The first word is the target and the whole rest of the line is the reason: "AB12" and
        // "spamming the frequency" arrive as two texts.
        row("kill", ".kill AB12 spamming the frequency",
            {twoTexts(OpKill, "AB12", "spamming the frequency")});
        row("info", ".info DLH123", {oneText(OpRequestInfo, "DLH123")});
        row("info without callsign", ".info", {});
        // Answered locally from the simulator data, so there is a line but no frame.
        row("position", ".position", {}, {"line|POSITION (%MM%)> +47.4582+008.5555/ (3500 ft)|green"});
        row("unknown command", ".hello", {}, {"alert|Invalid command"});
        row("a lone dot", ".", {}, {"alert|Invalid command"});
        // A text for the active frequency is an ordinary text message whose recipient is "@". A
        // private message uses the same opcode with a callsign in that place.
        row("text", "hello", {twoTexts(OpTextMessage, "@", "hello")}, {"line|SWR12 (%MM%)> hello|green"});
        // Leading and trailing blanks go and inner runs, tabs included, shrink to one blank, both
        // in the frame and in the echo.
        row("text simplified", "  hello \t  there  ", {twoTexts(OpTextMessage, "@", "hello there")},
            {"line|SWR12 (%MM%)> hello there|green"});
        // Nothing is left after simplifying, so the text is dropped without a frame, an echo or an
        // alert.
        row("blanks only", "    ", {});
        row("empty", "", {});
        // Only a dot at the very start makes a command. Here ".c1 122.8" comes after an "x", so
        // the line is sent as text and no radio is tuned.
        row("text beginning like a command", "x.c1 122.8", {twoTexts(OpTextMessage, "@", "x.c1 122.8")},
            {"line|SWR12 (%MM%)> x.c1 122.8|green"});
    }

    void commands()
    {
        QFETCH(QString, text);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QStringList, shown);
        // Created just before the action, so that signals from earlier rows are not among its
        // lines.
        MainRecorder recorder(m_env->main());
        const std::vector<Bytes> sent = m_env->framesSentBy([&] { m_env->main().sendMessageToActiveFrequency(text); });
        QCOMPARE(hexes(sent), frames);
        QCOMPARE(recorder.lines(), withMinute(shown));
    }

    void ownTextsWithoutACallsignAreFromMe()
    {
        // An empty callsign stands for a program that has not been given one. The echo then falls
        // back to "ME".
        sSimulatorData->setNetworkCallsign(QString());
        MainRecorder recorder(m_env->main());
        m_env->framesSentBy([&] { m_env->main().sendMessageToActiveFrequency(QStringLiteral("hi")); });
        QCOMPARE(recorder.lines(), withMinute({"line|ME (%MM%)> hi|green"}));
        // The callsign is restored because later tests expect SWR12 as sender and recipient.
        sSimulatorData->setNetworkCallsign(QStringLiteral("SWR12"));
    }

    void help()
    {
        // The expected lines are read from the very resource the program shows, so the help text
        // can be edited without touching this test.
        QFile file(QString::fromLatin1(MainViewModel::HelpResource));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList expected;
        QTextStream stream(&file);
        while (!stream.atEnd())
            expected.append(QStringLiteral("line|") + stream.readLine() + QStringLiteral("|white"));
        // Guards against an empty resource, with which the comparison below would hold without any
        // help having been shown.
        QVERIFY(expected.size() > 5);
        MainRecorder recorder(m_env->main());
        const std::vector<Bytes> sent =
            m_env->framesSentBy([&] { m_env->main().sendMessageToActiveFrequency(QStringLiteral(".HELP")); });
        QVERIFY(sent.empty());
        QCOMPARE(recorder.lines(), expected);
    }

    void testAircraftCommands()
    {
        MainViewModel &main = m_env->main();
        AddMtlTestAircraftViewModel &aircraft = m_env->testAircraft();
        // Without a model code the command asks for the popup instead of adding an aircraft, so
        // one request and no frame are expected.
        QSignalSpy popup(&main, &MainViewModel::showAddMtlTestAircraftPopupRequested);
        std::vector<Bytes> sent = m_env->framesSentBy([&] { main.sendMessageToActiveFrequency(QStringLiteral(".addacftmodel")); });
        QVERIFY(sent.empty());
        QCOMPARE(popup.count(), 1);

        sent = m_env->framesSentBy([&] { main.sendMessageToActiveFrequency(QStringLiteral(".addacftmodel b738dlh")); });
        // The view model chooses the callsign, so it is read back after the command. The test
        // fixes just its beginning, "MTL0", and uses the value to recognise the aircraft in the
        // later frames.
        const std::string callsign = aircraft.callsign().toStdString();
        QVERIFY(aircraft.callsign().startsWith(QLatin1String("MTL0")));
        QCOMPARE(aircraft.mtl(), QStringLiteral("B738DLH"));
        const double latitude = aircraft.latitude();
        const double longitude = aircraft.longitude();
        // The aircraft is placed close to the pilot's own position, within 0.001 degrees in both
        // directions. The exact values are then taken from the view model for the frame
        // comparisons.
        QVERIFY(std::fabs(latitude - 47.458217) < 0.001 && std::fabs(longitude - 8.555475) < 0.001);
        QCOMPARE(hexes(sent), hexes({addTestAircraft(callsign, "B738DLH", latitude, longitude, 271)}));

        // One aircraft goes through its life: the change sends it again with the new model but the
        // old callsign and place, the sync repeats that frame unchanged, and the delete carries
        // the callsign alone. Four commands therefore make three frames.
        sent = m_env->framesSentBy([&] {
            main.sendMessageToActiveFrequency(QStringLiteral(".chgacftmodel a20n"));
            main.sendMessageToActiveFrequency(QStringLiteral(".syncacftmodel"));
            main.sendMessageToActiveFrequency(QStringLiteral(".chgacftmodel")); // without a code: nothing
            main.sendMessageToActiveFrequency(QStringLiteral(".delacftmodel"));
        });
        QCOMPARE(hexes(sent), hexes({addTestAircraft(callsign, "A20N", latitude, longitude, 271),
                                     addTestAircraft(callsign, "A20N", latitude, longitude, 271),
                                     oneText(OpDeleteTestAircraft, callsign)}));

        // A second add proposes the next callsign.
        sent = m_env->framesSentBy([&] { main.sendMessageToActiveFrequency(QStringLiteral(".addacftmodel c172")); });
        // The deleted aircraft's callsign is not used again for the next one.
        QVERIFY(aircraft.callsign().toStdString() != callsign);
        QCOMPARE(hexes(sent), hexes({addTestAircraft(aircraft.callsign().toStdString(), "C172", aircraft.latitude(),
                                                     aircraft.longitude(), 271)}));
    }

    // Nothing typed goes out while the UI link is down: an alert says so, and there is no echo
    // that would look like a success. Local commands still work.
    void whileTheLinkIsDown()
    {
        MainViewModel &main = m_env->main();
        QVERIFY(m_env->dropLink());
        MainRecorder recorder(main);
        // All of these would send a frame if the link were up. The last three take the path
        // through the test aircraft view model.
        const QStringList typed{"hello", ".x 7000", ".c1 122.8", ".wallop help", ".broad all", ".kill AB12 spam",
                                ".atis EDDF_ATIS", ".metar EDDF", ".info DLH1", ".syncacftmodel", ".delacftmodel",
                                ".addacftmodel b738"};
        // The callsign and the ATIS row count are noted before typing, to show that a refused
        // command leaves no trace in local state.
        const QString callsignBefore = m_env->testAircraft().callsign();
        const int atisLines = main.atisListModel()->rowCount();
        for (const QString &text : typed)
            main.sendMessageToActiveFrequency(text);
        QStringList expected;
        // One alert for each typed text and nothing else: the recorder would also have caught an
        // echo or a sound, such as those ".broad all" causes when the link is up.
        for (int i = 0; i < typed.size(); ++i)
            expected.append(QStringLiteral("alert|") + MainViewModel::notSentText());
        // take() empties the recorder, so the checks further down see just what follows.
        QCOMPARE(recorder.take(), expected);
        QCOMPARE(main.atisListModel()->rowCount(), atisLines); // no separator for an ATIS never asked for
        // A refused ".addacftmodel" must not use up the proposed callsign or put another in its
        // place.
        QCOMPARE(m_env->testAircraft().callsign(), callsignBefore);

        // Commands that send nothing, or are invalid, behave as always.
        main.sendMessageToActiveFrequency(QStringLiteral(".position"));
        // The code is judged before the link is. "7800" is dropped silently as usual and does not
        // raise the alert about a text not sent. In the same way ".kill AB12" below complains
        // about its reason, not about the link.
        main.sendMessageToActiveFrequency(QStringLiteral(".x 7800"));
        main.sendMessageToActiveFrequency(QStringLiteral(".kill AB12"));
        QCOMPARE(recorder.take(), withMinute({"line|POSITION (%MM%)> +47.4582+008.5555/ (3500 ft)|green",
                                              "alert|Reason for killing not provided."}));

        // A chat message too.
        main.showMessagesPopUp(QStringLiteral("DLH1"));
        const QString transcript = main.selectedPrivateChatText();
        main.sendMessageToSelectedPrivateChat(QStringLiteral("are you there"));
        QCOMPARE(recorder.take(), QStringList{QStringLiteral("alert|") + MainViewModel::notSentText()});
        // The message that could not be sent must not appear in the transcript either, where it
        // would look delivered.
        QCOMPARE(main.selectedPrivateChatText(), transcript);
        closeAllChats();

        // Back up: nothing of the above reached the plugin (the new link carries only the two
        // markers).
        QVERIFY(m_env->establish());
        const std::vector<Bytes> sent = m_env->framesSentBy([] {});
        QVERIFY2(sent.empty(), qPrintable(describe(sent)));
        // framesSentBy() leaves out what arrived before its first marker. A frame held back while
        // the link was down and sent on reconnecting would slip past the check above, but it would
        // raise this total above two.
        QVERIFY2(m_env->framesOfCurrentLink().size() == 2, qPrintable(describe(m_env->framesOfCurrentLink())));
    }

    void incomingPrivateMessages()
    {
        closeAllChats();
        MainViewModel &main = m_env->main();
        QSignalSpy selected(&main, &MainViewModel::selectedPrivateChatChanged);
        QSignalSpy textChanged(&main, &MainViewModel::selectedPrivateChatTextChanged);
        QSignalSpy newMessage(&main, &MainViewModel::newPrivateMessage);

        // Popup closed: the chat is made, selected and marked unread.
        QVERIFY(m_env->fromPlugin({twoTexts(0x2101, "hello there", "DLH123")}));
        QCOMPARE(chats().rowCount(), 1);
        QCOMPARE(main.selectedPrivateChatName(), QStringLiteral("DLH123"));
        QVERIFY(unread(QStringLiteral("DLH123")));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(newMessage.count(), 1);
        QCOMPARE(textChanged.count(), 2);
        // The minute is taken from the time stored with the message, so this checks that the
        // transcript and the row agree.
        QCOMPARE(main.selectedPrivateChatText(), QStringLiteral("DLH123 (%1)> hello there\n")
                                                     .arg(main.selectedPrivateChat()->index(0).data(PrivateChatListModel::TimestampRole).toDateTime().toString("mm")));

        // Another station's message with the popup closed: that chat is now the selected one.
        QVERIFY(m_env->fromPlugin({twoTexts(0x2101, "hi", "AFR9")}));
        QCOMPARE(main.selectedPrivateChatName(), QStringLiteral("AFR9"));
        QVERIFY(unread(QStringLiteral("AFR9")));

        // The pilot opens the popup on the first chat: it counts as read.
        main.selectPrivateChatByEndpointId(QStringLiteral("DLH123"));
        main.setMessagesPopupVisible(true);
        QVERIFY(!unread(QStringLiteral("DLH123")));
        // The flag left by the first AFR9 message is cleared by hand. Otherwise the unread check
        // below would pass without the new message having set it.
        chats().setHasUnreadMessages(QStringLiteral("AFR9"), false);
        selected.clear();

        // Popup open on another chat: the message's chat is only marked unread.
        QVERIFY(m_env->fromPlugin({twoTexts(0x2101, "again", "AFR9")}));
        QVERIFY(unread(QStringLiteral("AFR9")));
        QCOMPARE(main.selectedPrivateChatName(), QStringLiteral("DLH123"));
        QCOMPARE(selected.count(), 0);

        // Popup open on that chat: nothing is marked.
        QVERIFY(m_env->fromPlugin({twoTexts(0x2101, "still here?", "DLH123")}));
        QVERIFY(!unread(QStringLiteral("DLH123")));
        QCOMPARE(selected.count(), 0);
        // Hidden again, since the popup's visibility decides how the messages of later tests are
        // treated.
        main.setMessagesPopupVisible(false);
    }

    void messagesThatMakeNoChat()
    {
        closeAllChats();
        MainViewModel &main = m_env->main();
        // Called directly because a message frame from the plugin has no field for the recipient.
        // The first text is addressed to another station, the second to us but from "SERVER".
        // Neither may open a chat.
        main.processInboundTextMessage(QStringLiteral("DLH1"), QStringLiteral("OTHER1"), QStringLiteral("not for us"));
        main.processInboundTextMessage(QStringLiteral("SERVER"), QStringLiteral("SWR12"), QStringLiteral("server text"));
        QVERIFY(m_env->fromPlugin({twoTexts(0x2101, "from the server", "SERVER")}));
        QCOMPARE(chats().rowCount(), 0);
        QVERIFY(main.selectedPrivateChatName().isEmpty());
    }

    void wallops()
    {
        closeAllChats();
        MainViewModel &main = m_env->main();
        // Wallops from different stations are gathered in one chat named "[WALLOP]". The sender is
        // told by the start of each line, not by the chat.
        QVERIFY(m_env->fromPlugin({twoTexts(0x2102, "help needed", "DLH1"), twoTexts(0x2102, "me too", "AFR2")}));
        QCOMPARE(chats().rowCount(), 1);
        QCOMPARE(main.selectedPrivateChatName(), QStringLiteral("[WALLOP]"));
        // The transcript ends each message with a line break, so splitting leaves an empty last
        // part that has to be skipped.
        const QStringList lines = main.selectedPrivateChatText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QLatin1String("DLH1 (")) && lines[0].endsWith(QLatin1String(")> help needed")));
        QVERIFY(lines[1].startsWith(QLatin1String("AFR2 (")) && lines[1].endsWith(QLatin1String(")> me too")));

        // Sending in the wallop chat sends a wallop, not a message to "[WALLOP]".
        const std::vector<Bytes> sent =
            m_env->framesSentBy([&] { main.sendMessageToSelectedPrivateChat(QStringLiteral("on  it")); });
        QCOMPARE(hexes(sent), hexes({oneText(OpWallop, "on it")}));
    }

    void sendingInAChat()
    {
        closeAllChats();
        MainViewModel &main = m_env->main();
        // Nothing selected: nothing sent.
        std::vector<Bytes> sent = m_env->framesSentBy([&] { main.sendMessageToSelectedPrivateChat(QStringLiteral("x")); });
        QVERIFY(sent.empty());

        QSignalSpy popup(&main, &MainViewModel::showMessagesPopupRequested);
        sent = m_env->framesSentBy([&] {
            // The callsign is put in upper case, so both spellings lead to the same chat. The
            // second command opens no new one but asks for the popup again and adds another
            // greeting, hence two requests and two rows.
            main.sendMessageToActiveFrequency(QStringLiteral(".chat dlh123"));
            main.sendMessageToActiveFrequency(QStringLiteral(".chat DLH123"));
        });
        QVERIFY(sent.empty());
        QCOMPARE(popup.count(), 2);
        QCOMPARE(main.selectedPrivateChatName(), QStringLiteral("DLH123"));
        QCOMPARE(main.selectedPrivateChat()->rowCount(), 2);
        QCOMPARE(main.selectedPrivateChatText().count(QStringLiteral("chat initialized with DLH123")), 2);

        QSignalSpy selected(&main, &MainViewModel::selectedPrivateChatChanged);
        sent = m_env->framesSentBy([&] { main.sendMessageToSelectedPrivateChat(QStringLiteral("  hello   you ")); });
        QCOMPARE(hexes(sent), hexes({twoTexts(OpTextMessage, "DLH123", "hello you")}));
        // The signal comes once on sending although the same chat stays selected.
        QCOMPARE(selected.count(), 1);
        auto chat = main.selectedPrivateChat();
        QCOMPARE(chat->rowCount(), 3);
        // The rows count from 0: two greetings and then this message at index 2. A true direction
        // marks it as the pilot's own.
        QCOMPARE(chat->index(2).data(PrivateChatListModel::DirectionRole).toBool(), true);
        QVERIFY(main.selectedPrivateChatText().contains(QLatin1String("SWR12 (")));

        // A command typed in the chat runs and adds nothing to the chat.
        sent = m_env->framesSentBy([&] { main.sendMessageToSelectedPrivateChat(QStringLiteral(".x 2000")); });
        QCOMPARE(hexes(sent), hexes({datum(DatumXpdrCodeA, "2000")}));
        QCOMPARE(chat->rowCount(), 3);

        // With the popup open, the chat's messages are not echoed to the frequency text.
        main.setMessagesPopupVisible(true);
        // The recorder starts here, so the messages sent earlier in this test are not in it. The
        // same kind of message is then tried with the popup open and with it closed, where it
        // shows up as a gray line tagged [MSG].
        MainRecorder recorder(main);
        QVERIFY(m_env->fromPlugin({twoTexts(0x2101, "roger", "DLH123")}));
        QCOMPARE(recorder.withPrefix("line|"), QStringList());
        main.setMessagesPopupVisible(false);
        QVERIFY(m_env->fromPlugin({twoTexts(0x2101, "roger again", "DLH123")}));
        QCOMPARE(recorder.withPrefix("line|"), withMinute({"line|DLH123 (%MM%)> [MSG] roger again|gray"}));
    }

    void closingChats()
    {
        closeAllChats();
        MainViewModel &main = m_env->main();
        main.showMessagesPopUp(QStringLiteral("AAA1"));
        // Opening the second chat also selects it, so AAA1 can be closed below without touching
        // the selection.
        main.showMessagesPopUp(QStringLiteral("BBB2"));
        QSignalSpy selected(&main, &MainViewModel::selectedPrivateChatChanged);
        main.closePrivateChat(QStringLiteral("AAA1")); // not the selected one
        QCOMPARE(selected.count(), 0);
        QCOMPARE(main.selectedPrivateChatName(), QStringLiteral("BBB2"));
        // A QPointer does not keep the model alive and turns null when it is deleted. Holding the
        // selected chat itself would prevent the very deletion this test waits for at its end.
        QPointer<PrivateChatListModel> chat = main.selectedPrivateChat().data();
        main.closePrivateChat(QStringLiteral("BBB2"));
        QCOMPARE(selected.count(), 1);
        QVERIFY(main.selectedPrivateChatName().isEmpty());
        QVERIFY(main.selectedPrivateChatText().isEmpty());
        QCOMPARE(chats().rowCount(), 0);
        main.closePrivateChat(QStringLiteral("CCC3")); // none: nothing
        QCOMPARE(selected.count(), 1);
        // Reopened: a new, empty chat (and its greeting line).
        main.showMessagesPopUp(QStringLiteral("BBB2"));
        QCOMPARE(main.selectedPrivateChat()->rowCount(), 1);
        // The deletion may need a turn of the event loop, so it is waited for instead of checked
        // at once.
        QVERIFY(QTest::qWaitFor([&] { return chat.isNull(); }));
    }
};

// QTEST_MAIN makes the application object and runs the slots. The include after it is needed
// because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TextCommandsTest)
#include "TextCommands_test.moc"
