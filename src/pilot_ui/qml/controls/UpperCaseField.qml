import QtQuick
import QtQuick.Controls

// A text field of the Auto UNICOM panels whose every edit is rewritten upper-cased (and trimmed
// when asked) in the field and reported with edited().
TextField {
    id: field

    property bool trimmed: false

    signal edited(string text)

    selectByMouse: true

    onTextEdited: {
        var rewritten = trimmed ? text.trim().toUpperCase() : text.toUpperCase();
        if (rewritten !== text) {
            var cursor = Math.min(cursorPosition, rewritten.length);
            text = rewritten;
            cursorPosition = cursor;
        }
        edited(rewritten);
    }
}
