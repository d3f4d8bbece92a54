import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import PilotUi
import PilotUi.ViewModels 1.0

// The receive and transmit buttons of a COM radio: green while enabled, orange while voice is
// received or sent on it. RX switches dual receive (not on the transmitting radio, which always
// receives); TX makes this radio the transmitting one.
Column {
    id: indicator

    property bool activeTx: false
    property bool activeRx: false
    property bool txInProgress: false
    property bool rxInProgress: false
    property int radioIndex: 1

    spacing: 5

    Button {
        id: rx
        // A click leaves the keyboard where it was (the message field); the text reads on the
        // state colour.
        focusPolicy: Qt.TabFocus
        Material.foreground: Utility.textColorOn(Material.background)
        objectName: "rxButton"
        text: "RX"
        // "" is the theme's colour.
        readonly property string stateColor: indicator.rxInProgress ? "#ff8c00" : indicator.activeRx ? "#008000" : ""
        Material.background: stateColor !== "" ? stateColor : undefined
        onClicked: {
            if (!indicator.activeTx)
                MainViewModel.toggleRadioDualReceive();
        }
    }

    Button {
        id: tx
        focusPolicy: Qt.TabFocus
        Material.foreground: Utility.textColorOn(Material.background)
        objectName: "txButton"
        text: "TX"
        readonly property string stateColor: indicator.txInProgress ? "#ff8c00" : indicator.activeTx ? "#008000" : ""
        Material.background: stateColor !== "" ? stateColor : undefined
        onClicked: {
            if (!indicator.activeTx)
                MainViewModel.setActiveRadio(indicator.radioIndex);
        }
    }
}
