import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A text field of a form with a check of what the pilot types (see FieldChecks.js) and, beside
// it, the reason why the text is not a value, in red. A keystroke the check refuses is taken back
// and its reason shown; a text that is only incomplete stays, with its reason. Each edit by the
// pilot that gives a value emits edited with it; show() puts a view model's value in the field.
RowLayout {
    id: root

    // function (text) -> { refuse, reason, value }; none: every text is its own value.
    property var check: null
    // Applied to every edit before the check.
    property bool trimmed: false
    property bool upperCase: false
    property alias field: field
    property alias text: field.text
    property alias maximumLength: field.maximumLength
    property alias placeholderText: field.placeholderText
    // The reason shown (also the reason of a refused keystroke), and whether the text stands for
    // a value.
    property string reason: ""
    readonly property bool valid: textValid
    property bool textValid: true

    signal edited(var value)

    spacing: 6

    function verdict(text) {
        return root.check === null ? { refuse: false, reason: "", value: text } : root.check(text);
    }

    // Shows a text from the view model (no edited signal).
    function show(text) {
        if (root.upperCase)
            text = text.toUpperCase();
        var result = verdict(text);
        field.text = text;
        field.lastText = text;
        root.reason = result.reason;
        root.textValid = !result.refuse && result.reason === "";
    }

    function takeEdit() {
        var typed = field.text;
        var text = typed;
        if (root.trimmed)
            text = text.trim();
        if (root.upperCase)
            text = text.toUpperCase();
        var result = verdict(text);
        if (result.refuse) {
            var cursor = Math.max(0, field.cursorPosition - (typed.length - field.lastText.length));
            field.text = field.lastText;
            field.cursorPosition = Math.min(cursor, field.text.length);
            root.reason = result.reason;
            return;
        }
        if (text !== typed) {
            var at = field.cursorPosition;
            field.text = text;
            field.cursorPosition = Math.min(at, text.length);
        }
        field.lastText = text;
        root.reason = result.reason;
        root.textValid = result.reason === "";
        if (root.textValid)
            root.edited(result.value);
    }

    TextField {
        id: field
        objectName: "checkedFieldInput"
        property string lastText: ""

        Layout.fillWidth: true
        onTextEdited: root.takeEdit()
    }

    Label {
        objectName: "checkedFieldReason"
        visible: text !== ""
        text: root.reason
        color: "red"
        font.pixelSize: 11
        wrapMode: Text.WordWrap
        Layout.maximumWidth: 120
    }
}
