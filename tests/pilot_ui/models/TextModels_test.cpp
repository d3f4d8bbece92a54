// The frequency text and the private chats: the frequency log as rich text (text escaped, colours
// only from the program's own names), the chat list with its unread flags, and a chat's transcript
// with its senders and minutes. Every model runs under QAbstractItemModelTester.

#include <QtTest>

#include <QAbstractItemModelTester>

#include "ActiveFrequencyMessagesListModel.h"
#include "ActivePrivateChatsListModel.h"
#include "PrivateChatListModel.h"
#include "SimulatorData.h"

namespace
{
// The row's values by role name, as a document reads them with get().
QVariantMap row(const BaseListModel &model, int row)
{
    // An invalid value from get(), as for a row past the end, becomes an empty map here, so a
    // wrong row number shows up as a failed comparison and not as a crash.
    return model.get(row).toMap();
}
} // namespace

// Qt Test calls the private slots by name through the meta-object and runs init() and cleanup()
// around each of them, and around each data row. A slot whose name ends in _data is no test
// itself: it fills the table for the slot of the same name without the suffix.
class TextModelsTest : public QObject
{
    Q_OBJECT

private slots:
    // The chat transcript takes the own callsign from this global, so it has to exist before a
    // case builds a chat. A new object per case also keeps a callsign set in one case out of the
    // next.
    void init() { sSimulatorData = new SimulatorData(); }
    void cleanup()
    {
        // The models are locals of the test slots and are gone by now, so none of them sees the
        // global disappear.
        delete sSimulatorData;
        sSimulatorData = nullptr;
    }

    // The lists "texts" and "colors" run in parallel: the test reads colors.at(i) for each index
    // of texts, so both need the same length in a row. "html" is the whole text expected after the
    // last append.
    void frequencyLinesAsRichText_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("colors");
        QTest::addColumn<QString>("html");

        QTest::newRow("one line") << QStringList{"EDDF_TWR (07)> hello"} << QStringList{"white"}
                                  << R"(<font color="white">EDDF_TWR (07)&gt; hello</font>)";
        // The separator stands between lines only: two lines give one <br>, and n lines give n -
        // 1.
        QTest::newRow("two lines, no separator at the ends")
            << QStringList{"a", "b"} << QStringList{"green", "red"}
            << R"(<font color="green">a</font><br><font color="red">b</font>)";
        QTest::newRow("an empty line keeps its element")
            << QStringList{"", "x"} << QStringList{"white", "cyan"}
            << R"(<font color="white"></font><br><font color="cyan">x</font>)";
        // "Orange" and "orange" are separate names, and each comes out in the spelling it was
        // given.
        QTest::newRow("every colour of the program")
            << QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}
            << QStringList{"white", "green", "red", "Orange", "orange", "cyan", "#00ff00", "gray"}
            << R"(<font color="white">1</font><br><font color="green">2</font><br><font color="red">3</font><br>)"
               R"(<font color="Orange">4</font><br><font color="orange">5</font><br><font color="cyan">6</font><br>)"
               R"(<font color="#00ff00">7</font><br><font color="gray">8</font>)";
        // Angle brackets, ampersands and double quotes become entities, while "=", "/" and ":"
        // stay as they are. The view therefore gets one font element whose content is plain text.
        QTest::newRow("markup from the network is shown, not applied")
            << QStringList{R"(N123 (12)> <b>bold</b> & <a href="x">link</a> <img src=http://e/x.png>)"}
            << QStringList{"white"}
            << R"(<font color="white">N123 (12)&gt; &lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;link&lt;/a&gt; )"
               R"(&lt;img src=http://e/x.png&gt;</font>)";
        QTest::newRow("a line cannot close its element")
            << QStringList{R"(</font><font color="red" size="50">shout)"} << QStringList{"gray"}
            << R"(<font color="gray">&lt;/font&gt;&lt;font color=&quot;red&quot; size=&quot;50&quot;&gt;shout</font>)";
        // The first colour holds a quote that would end the attribute and add a size. Such a value
        // is replaced whole, not escaped. "blue" is a real HTML colour but not one of the
        // program's, and "WHITE" fails because the comparison is case-sensitive.
        QTest::newRow("colours outside the program's names are white")
            << QStringList{"a", "b", "c", "d"}
            << QStringList{R"(red" size="9)", "blue", "WHITE", ""}
            << R"(<font color="white">a</font><br><font color="white">b</font><br><font color="white">c</font><br>)"
               R"(<font color="white">d</font>)";
    }

    void frequencyLinesAsRichText()
    {
        QFETCH(QStringList, texts);
        QFETCH(QStringList, colors);
        QFETCH(QString, html);

        ActiveFrequencyMessagesListModel model;
        // The tester listens to the model's signals and checks its consistency at every change. It
        // has to be attached before the first append, and in this mode a violation fails the test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy appended(&model, &ActiveFrequencyMessagesListModel::messageAppended);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QCOMPARE(model.htmlText(), QString());

        QRegularExpression unknownColour(QStringLiteral("^Frequency message colour not known"));
        for (int i = 0; i < texts.size(); ++i)
        {
            // The expectation has to be registered before the append that causes the warning. Qt
            // Test fails a case whose expected message never comes, so this also proves that each
            // unknown colour is reported.
            if (!ActiveFrequencyMessagesListModel::allowedColors().contains(colors.at(i)))
                QTest::ignoreMessage(QtWarningMsg, unknownColour);
            model.appendMessage(texts.at(i), colors.at(i));
            QCOMPARE(appended.size(), i + 1);
            QCOMPARE(inserted.size(), i + 1);
            // The arguments of rowsInserted are parent, first and last. Both numbers equal i, so
            // each append adds exactly one row at the end.
            QCOMPARE(inserted.last().at(1).toInt(), i);
            QCOMPARE(inserted.last().at(2).toInt(), i);
        }
        QCOMPARE(model.htmlText(), html);
        // Reading by name goes through the meta-object, the way a QML binding does, and so covers
        // the property declaration as well as the getter.
        QCOMPARE(model.property("htmlText").toString(), html);
        QCOMPARE(model.rowCount(), texts.size());
        // The rows keep the text as received.
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(row(model, i).value("messageText").toString(), texts.at(i));
    }

    // The log keeps the newest 300 lines: each further line first removes the oldest (row 0).
    void frequencyLogKeepsTheNewestLines()
    {
        ActiveFrequencyMessagesListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // Filling up to exactly 300 checks the boundary: the 300th line must not push anything out
        // yet.
        for (int i = 1; i <= 300; ++i)
            model.appendMessage(QStringLiteral("line %1").arg(i), QStringLiteral("white"));
        QCOMPARE(model.rowCount(), 300);
        QCOMPARE(removed.size(), 0);
        for (int i = 301; i <= 305; ++i)
            model.appendMessage(QStringLiteral("line %1").arg(i), QStringLiteral("green"));
        QCOMPARE(model.rowCount(), 300);
        QCOMPARE(removed.size(), 5);
        for (const QList<QVariant> &arguments : removed)
        {
            QCOMPARE(arguments.at(1).toInt(), 0);
            QCOMPARE(arguments.at(2).toInt(), 0);
        }
        // Row 299 and not 300 shows the order of steps: the oldest line goes first, then the new
        // one is inserted, so the log never holds 301 rows.
        QCOMPARE(inserted.last().at(1).toInt(), 299);
        QCOMPARE(row(model, 0).value("messageText").toString(), QStringLiteral("line 6"));
        QCOMPARE(row(model, 299).value("messageText").toString(), QStringLiteral("line 305"));
        // Each line's colour moves along with its text when rows are removed: the old lines are
        // still white, the five new ones green.
        QVERIFY(model.htmlText().startsWith(QStringLiteral(R"(<font color="white">line 6</font><br>)")));
        QVERIFY(model.htmlText().endsWith(QStringLiteral(R"(<br><font color="green">line 305</font>)")));
        QCOMPARE(model.lineText(299), QStringLiteral("line 305"));
        QCOMPARE(model.lineColor(299), QStringLiteral("green"));
        // 299 is the last valid row here; one past it yields an empty string.
        QCOMPARE(model.lineText(300), QString());
    }

    void frequencyRowsAndRoles()
    {
        ActiveFrequencyMessagesListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.appendMessage(QStringLiteral("first"), QStringLiteral("Orange"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("colour not known"));
        model.appendMessage(QStringLiteral("second"), QStringLiteral("javascript:alert(1)"));
        // The role numbers start at Qt::UserRole + 1, which is 257. Other cases use the numbers
        // directly, so inserting or reordering roles breaks them too.
        QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{257, "messageText"}, {258, "messageColor"}}));
        QCOMPARE(row(model, 0), (QVariantMap{{"messageText", "first"}, {"messageColor", "Orange"}}));
        // The colour the views bind to is the one the rich text uses.
        QCOMPARE(row(model, 1), (QVariantMap{{"messageText", "second"}, {"messageColor", "white"}}));
        // Only the model's own roles carry data; a standard role such as DisplayRole gives an
        // invalid value even for an existing row.
        QVERIFY(!model.data(model.index(0, 0), Qt::DisplayRole).isValid());
        // Rows 0 and 1 exist, so row 2 is the first one out of range, tried through data() and
        // through get().
        QVERIFY(!model.data(model.index(2, 0), 257).isValid());
        QVERIFY(!model.get(2).isValid());
    }

    void chatTranscript()
    {
        PrivateChatListModel chat;
        QAbstractItemModelTester tester(&chat, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy textChanged(&chat, &PrivateChatListModel::textChanged);
        QSignalSpy unread(&chat, &PrivateChatListModel::hasUnreadMessagesChanged);
        chat.setEndpointId(QStringLiteral("DLH123"));
        QCOMPARE(chat.text(), QString());

        // The two clock readings bracket the appends, so the stamps can be checked without knowing
        // the exact time.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        chat.appendMessage(false, QStringLiteral("hello <there>"), QStringLiteral("SOMEONE"));
        chat.appendMessage(true, QStringLiteral("hi"));
        // The callsign is set after "hi" was sent, yet that line shows it below, because the name
        // is looked up when the text is built and not stored with the message.
        sSimulatorData->setNetworkCallsign(QStringLiteral("AFR44"));
        chat.appendMessage(true, QStringLiteral("again"));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        // One signal per append; the change of callsign in between adds none.
        QCOMPARE(textChanged.size(), 3);
        // Appending a received message does not mark the chat unread by itself. The flag changes
        // only through its setter.
        QCOMPARE(unread.size(), 0);
        QVERIFY(!chat.hasUnreadMessages());

        QStringList minutes;
        for (int i = 0; i < 3; ++i)
        {
            const QDateTime stamp = chat.data(chat.index(i, 0), PrivateChatListModel::TimestampRole).toDateTime();
            QCOMPARE(stamp.timeSpec(), Qt::UTC);
            QVERIFY(stamp >= before.addMSecs(-1) && stamp <= after.addMSecs(1));
            // The minute comes from each row's own stamp, so the comparison still holds when the
            // clock passes into a new minute between two appends.
            minutes << stamp.toString(QStringLiteral("mm"));
        }
        // Received lines carry the endpoint whatever the source; sent lines the own callsign as
        // it is now ("ME" while there is none).
        QCOMPARE(chat.text(), QStringLiteral("DLH123 (%1)> hello <there>\nAFR44 (%2)> hi\nAFR44 (%3)> again\n")
                                  .arg(minutes[0], minutes[1], minutes[2]));
        sSimulatorData->setNetworkCallsign(QString());
        QCOMPARE(chat.text(), QStringLiteral("DLH123 (%1)> hello <there>\nME (%2)> hi\nME (%3)> again\n")
                                  .arg(minutes[0], minutes[1], minutes[2]));

        QCOMPARE(row(chat, 0).value("direction").toBool(), false);
        QCOMPARE(row(chat, 0).value("textMessage").toString(), QStringLiteral("hello <there>"));
        // The source is stored as received, although the transcript names the endpoint DLH123 for
        // this line.
        QCOMPARE(row(chat, 0).value("source").toString(), QStringLiteral("SOMEONE"));
        QCOMPARE(row(chat, 1).value("direction").toBool(), true);
        QCOMPARE(row(chat, 1).value("source").toString(), QString());
        QCOMPARE(chat.roleNames(), (QHash<int, QByteArray>{{257, "direction"}, {258, "textMessage"},
                                                           {259, "timestamp"}, {260, "source"}}));
    }

    void wallopTranscriptNamesEachSender()
    {
        PrivateChatListModel chat;
        // With this endpoint the received lines are named by their source, since several senders
        // share the one chat.
        chat.setEndpointId(PrivateChatListModel::wallopEndpoint());
        chat.appendMessage(false, QStringLiteral("need help"), QStringLiteral("N123AB"));
        chat.appendMessage(false, QStringLiteral("me too"), QStringLiteral("G-ABCD"));
        // A source passed with a sent line does not show in the transcript. The line starts with
        // "ME" because init() made simulator data without a callsign.
        chat.appendMessage(true, QStringLiteral("sent"), QStringLiteral("ignored"));
        const QString text = chat.text();
        const QStringList lines = text.split('\n');
        // Every line ends with a newline, the last one too, so three messages split into four
        // parts with an empty one at the end.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith("N123AB ("));
        QVERIFY(lines[0].endsWith(")> need help"));
        QVERIFY(lines[1].startsWith("G-ABCD ("));
        QVERIFY(lines[2].startsWith("ME ("));
        QCOMPARE(lines[3], QString());
    }

    void unreadFlagSignalsOnlyChanges()
    {
        PrivateChatListModel chat;
        QSignalSpy unread(&chat, &PrivateChatListModel::hasUnreadMessagesChanged);
        QSignalSpy endpoint(&chat, &PrivateChatListModel::endpointIdChanged);
        // A new chat starts as read, so the first call changes nothing. Of the four calls only
        // false to true and true to false are changes, hence two signals.
        chat.setHasUnreadMessages(false);
        chat.setHasUnreadMessages(true);
        chat.setHasUnreadMessages(true);
        chat.setHasUnreadMessages(false);
        QCOMPARE(unread.size(), 2);
        chat.setEndpointId("A");
        chat.setEndpointId("A");
        QCOMPARE(endpoint.size(), 1);
    }

    void chatListOpensFindsAndCloses()
    {
        ActivePrivateChatsListModel chats;
        QAbstractItemModelTester tester(&chats, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(chats.roleNames(), (QHash<int, QByteArray>{{257, "endpointId"}, {258, "privateChatModel"},
                                                            {259, "hasUnreadMessages"}}));

        QSharedPointer<PrivateChatListModel> first = chats.createActiveChatWithEndpoint("DLH123");
        QVERIFY(first);
        QCOMPARE(first->endpointId(), QStringLiteral("DLH123"));
        // The chat has two ties: the shared pointers and the list as its QObject parent. The
        // parent would delete it too, so that tie must be cut before the list goes while somebody
        // still holds the chat.
        QCOMPARE(first->parent(), &chats);
        // Opening an endpoint that is already open gives a null pointer and adds no row. A caller
        // who wants the existing chat asks getPrivateChatModelByEndpoint().
        QVERIFY(!chats.createActiveChatWithEndpoint("DLH123"));
        QCOMPARE(chats.rowCount(), 1);
        const QSharedPointer<PrivateChatListModel> second = chats.createActiveChatWithEndpoint("[WALLOP]");
        QCOMPARE(chats.rowCount(), 2);

        QVERIFY(chats.hasActiveChatWithEndpoint("DLH123"));
        QVERIFY(!chats.hasActiveChatWithEndpoint("dlh123"));
        QCOMPARE(chats.getPrivateChatModelByEndpoint("[WALLOP]"), second);
        QVERIFY(!chats.getPrivateChatModelByEndpoint("other"));

        const QVariantMap values = row(chats, 1);
        QCOMPARE(values.value("endpointId").toString(), QStringLiteral("[WALLOP]"));
        // The role hands out a plain pointer to the same object the shared pointer manages, so
        // reading it does not keep the chat alive.
        QCOMPARE(values.value("privateChatModel").value<PrivateChatListModel *>(), second.data());
        QCOMPARE(values.value("hasUnreadMessages").toBool(), false);

        QSignalSpy removed(&chats, &QAbstractItemModel::rowsRemoved);
        chats.closeChat("nobody");
        QCOMPARE(removed.size(), 0);
        // A QPointer observes without owning and turns null when the object is deleted, which
        // makes the moment of deletion visible below.
        QPointer<PrivateChatListModel> watched = first.data();
        chats.closeChat("DLH123");
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 0);
        QCOMPARE(chats.rowCount(), 1);
        // Still held here, so still alive; it goes with the last pointer.
        QVERIFY(watched);
        QSharedPointer<PrivateChatListModel> held = first;
        first.reset();
        QVERIFY(watched);
        held.reset();
        // No event loop runs between the reset and this check, so the chat is deleted at once and
        // not by a deferred delete.
        QVERIFY(!watched);

        // Opening it again gives a new, empty chat.
        const QSharedPointer<PrivateChatListModel> again = chats.createActiveChatWithEndpoint("DLH123");
        QVERIFY(again);
        QCOMPARE(again->rowCount(), 0);
        QCOMPARE(chats.rowCount(), 2);
    }

    void unreadFlagsAcrossChats()
    {
        ActivePrivateChatsListModel chats;
        QAbstractItemModelTester tester(&chats, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto a = chats.createActiveChatWithEndpoint("A");
        const auto b = chats.createActiveChatWithEndpoint("B");
        QSignalSpy changed(&chats, &ActivePrivateChatsListModel::hasUnreadMessagesChanged);
        // Two signals are told apart here: the list's flag signal for the screens, and dataChanged
        // for the single row.
        QSignalSpy rows(&chats, &QAbstractItemModel::dataChanged);
        QVERIFY(!chats.hasUnreadMessages());

        chats.setHasUnreadMessages("B", true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.last().at(0).toModelIndex().row(), 1);
        QCOMPARE(rows.last().at(1).toModelIndex().row(), 1);
        // Only the unread role, 259, is named, so views need not read the row's other roles again.
        QCOMPARE(rows.last().at(2).value<QList<int>>(), QList<int>{259});
        QVERIFY(chats.hasUnreadMessages());
        QVERIFY(b->hasUnreadMessages());
        QCOMPARE(row(chats, 1).value("hasUnreadMessages").toBool(), true);

        // The same value again: the row is reported, the flag does not signal.
        chats.setHasUnreadMessages("B", true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rows.size(), 2);
        // A chat's own change is re-emitted by the list.
        a->setHasUnreadMessages(true);
        QCOMPARE(changed.size(), 2);
        chats.setHasUnreadMessages("nobody", true);
        QCOMPARE(rows.size(), 2);

        chats.setHasUnreadMessages("A", false);
        // The list signals although B is still unread and the overall answer stays true. The
        // signal follows the single chat's change, so a receiver has to ask hasUnreadMessages()
        // again and not toggle a state of its own.
        QCOMPARE(changed.size(), 3);
        QVERIFY(chats.hasUnreadMessages());
        // Closing the last unread chat tells the screens that nothing is unread any more.
        chats.closeChat("B");
        QCOMPARE(changed.size(), 4);
        QVERIFY(!chats.hasUnreadMessages());
        // A closed chat that is still held no longer speaks for the list.
        b->setHasUnreadMessages(false);
        // Both calls change the held chat's flag, and neither reaches the list.
        b->setHasUnreadMessages(true);
        QCOMPARE(changed.size(), 4);
        // Closing a read chat signals nothing.
        chats.closeChat("A");
        QCOMPARE(changed.size(), 4);
    }

    void chatsOutliveTheListWhileHeld()
    {
        // These are declared outside the inner block so that they outlive the list, which is
        // destroyed at the block's end.
        QSharedPointer<PrivateChatListModel> open;
        QSharedPointer<PrivateChatListModel> closed;
        QPointer<PrivateChatListModel> dropped;
        {
            ActivePrivateChatsListModel chats;
            open = chats.createActiveChatWithEndpoint("OPEN");
            closed = chats.createActiveChatWithEndpoint("CLOSED");
            // The temporary shared pointer ends with this statement, so from here on the list
            // alone keeps this chat alive.
            dropped = chats.createActiveChatWithEndpoint("DROPPED").data();
            chats.closeChat("CLOSED");
            QVERIFY(dropped);
        }
        // The chats nobody holds went with the list; the held ones are still whole and go with
        // their last pointer (no double deletion under the sanitizers).
        QVERIFY(!dropped);
        // A parent still set here would mean that the list's destructor had deleted the chat as
        // its child, and the shared pointer would then delete it a second time.
        QCOMPARE(open->parent(), nullptr);
        QCOMPARE(closed->parent(), nullptr);
        open->appendMessage(false, QStringLiteral("still here"));
        QCOMPARE(open->rowCount(), 1);
        open.reset();
        closed.reset();
    }
};

// This main creates a QCoreApplication only, so the models are tested without a display. The moc
// include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TextModelsTest)
#include "TextModels_test.moc"
