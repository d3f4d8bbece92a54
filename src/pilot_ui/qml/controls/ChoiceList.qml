import QtQuick
import QtQuick.Controls

// A drop-down list of the Auto UNICOM panels, changeable with the mouse wheel. Its entries are
// texts, or, for a numeric list, objects { text, value }, the first entry usually empty. When the
// list is made it shows the entry of the stored value (by text, or by value for a numeric list),
// or the first entry when none matches; showing it writes nothing. Only the pilot's choices are
// reported: picked() with the entry's text and value (a text entry's value is its text). An
// editable list also reports what the pilot types (typed()), upper-cased in the field first when
// asked; it shows a stored value that is not among its entries as its text.
ComboBox {
    id: list

    property var entries: []
    readonly property bool numeric: entries.length > 0 && typeof entries[0] === "object"
    // The value stored in the state when the list was made.
    property var storedValue: ""
    property bool upperCase: false

    signal picked(string text, var value)
    signal typed(string text)

    wheelEnabled: true
    model: entries
    textRole: numeric ? "text" : ""
    valueRole: numeric ? "value" : ""

    function entryValue(index) {
        if (index < 0 || index >= entries.length)
            return numeric ? 0 : "";
        return numeric ? entries[index].value : entries[index];
    }

    // Shows the entry of that value (the first entry when there is none); reports nothing.
    function show(value) {
        for (var i = 0; i < entries.length; ++i) {
            if (entryValue(i) === value || (!numeric && entries[i] === String(value))) {
                currentIndex = i;
                if (editable)
                    editText = displayText;
                return;
            }
        }
        currentIndex = count > 0 ? 0 : -1;
        if (editable && value !== "" && value !== 0 && value !== undefined && value !== null)
            editText = String(value);
    }

    onActivated: (index) => {
        typing = false;
        picked(textAt(index), numeric ? entryValue(index) : textAt(index));
    }

    // What the pilot types is reported as the field then shows it: the list may complete a typed
    // beginning with an entry (the completion selected, so that the next key replaces it), which
    // changes the text once more right after the edit, within the same key press.
    property bool typing: false
    function typingDone() {
        typing = false;
    }
    Connections {
        target: list.editable ? list.contentItem : null
        ignoreUnknownSignals: true
        function onTextEdited() {
            var field = list.contentItem;
            list.typing = true;
            Qt.callLater(list.typingDone);
            if (list.upperCase && field.text.toUpperCase() !== field.text) {
                var cursor = field.cursorPosition;
                var upper = field.text.toUpperCase();
                field.text = upper;
                // Unless the rewrite was completed (and the completion selected) at once.
                if (field.text === upper)
                    field.cursorPosition = cursor;
            }
            list.typed(field.text);
        }
        function onTextChanged() {
            if (list.typing)
                list.typed(list.contentItem.text);
        }
    }

    property bool completed: false
    // A list whose entries change (the oceanic track names) shows the stored value again.
    onEntriesChanged: {
        if (completed)
            show(storedValue);
    }

    Component.onCompleted: {
        show(storedValue);
        completed = true;
    }
}
