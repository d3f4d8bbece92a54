import QtQuick
import QtTest
import PilotUi

// The list models as the screens read them: rows by role name through get(), the row count, the
// rich frequency text, and a chat reached through its row.
TestCase {
    name: "ListModels"

    function test_frequencyText() {
        compare(frequencyMessages.count, 2)
        compare(frequencyMessages.get(0).messageText, "DLH123 (07)> <i>hi</i>")
        compare(frequencyMessages.get(1).messageColor, "green")
        compare(frequencyMessages.htmlText,
                "<font color=\"white\">DLH123 (07)&gt; &lt;i&gt;hi&lt;/i&gt;</font><br><font color=\"green\">ME (08)&gt; ok</font>")
        compare(frequencyMessages.get(2), undefined)
        compare(frequencyMessages.get(-1), undefined)
    }

    function test_chatThroughItsRow() {
        compare(privateChats.count, 1)
        compare(privateChats.hasUnreadMessages, true)
        var row = privateChats.get(0)
        compare(row.endpointId, "DLH123")
        compare(row.hasUnreadMessages, true)
        var chat = row.privateChatModel
        verify(chat !== null && chat !== undefined, "the chat is no object: " + chat)
        compare(chat.endpointId, "DLH123")
        compare(chat.count, 1)
        verify(chat.text.indexOf("DLH123 (") === 0, chat.text)
        verify(chat.text.endsWith(")> hello\n"), chat.text)
    }

    function test_serversInLoadOrder() {
        compare(serverList.count, 2)
        compare(serverList.get(0).nameAndLoad, "AMERICA (33.3%)")
        compare(serverList.get(1).nameAndLoad, "EUROPE (45.0%)")
        compare(serverList.getIpByIndex(1), "10.0.0.1")
        compare(serverList.getIpByIndex(2), "")
    }
}
