import QtQuick
import QtQuick.Controls

// An editable list of the route's fixes (a list model with the role "text") for the Auto UNICOM
// panels. The typed text takes up to 8 letters and digits and is rewritten upper-cased. The stored
// fix is shown when the list is made, and again when the fix list is filled later, until the pilot
// has used the list; showing it writes nothing.
ChoiceList {
    id: list

    property var fixModel: null
    property bool used: false

    editable: true
    upperCase: true
    model: fixModel
    textRole: "text"
    validator: RegularExpressionValidator { regularExpression: /[A-Za-z0-9]{0,8}/ }

    function show(text) {
        var index = text === "" ? -1 : find(text);
        currentIndex = index >= 0 ? index : (count > 0 ? 0 : -1);
        editText = text;
    }

    onPicked: used = true
    onTyped: used = true

    Connections {
        target: list.fixModel
        ignoreUnknownSignals: true
        function onCountChanged() {
            if (!list.used)
                list.show(list.storedValue);
        }
    }
}
