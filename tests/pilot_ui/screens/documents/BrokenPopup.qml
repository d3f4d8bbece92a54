import QtQuick
import QtQuick.Controls

// Does not compile: the popup manager must report it and open nothing.
Popup {
    noSuchProperty: 1
}
