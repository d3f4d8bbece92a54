import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import PilotUi.ViewModels 1.0

// The diversion of the Auto UNICOM assistant: the airport diverted to, chosen among the flight
// plan's two alternates or one the pilot types, each with a METAR request, and the switch that
// declares the diversion. The switches start off whenever the panel is made.
Item {
    id: panel

    // The Auto UNICOM window, whose sending and METAR request the buttons use.
    property var unicomWindow: ApplicationWindow.window

    readonly property color selectedColour: "#00ee00"

    function airportText(code) {
        return code === "" ? "ICAO" : code;
    }

    function fetchMetar(code) {
        unicomWindow.sendActiveFrequencyMessage(unicomWindow.getMetarMessage(code));
    }

    // A click on an alternate's switch: its airport becomes the diversion airport, the others are
    // turned off.
    function select(selected, code) {
        AutoUnicomViewModel.diversionAirport = code;
        var switches = [firstSwitch, secondSwitch, otherSwitch];
        for (var i = 0; i < switches.length; ++i) {
            if (switches[i] !== selected)
                switches[i].checked = false;
        }
    }

    component AlternateSwitch: Switch {
        text: checked ? "Selected" : "Select"
        Material.foreground: checked ? panel.selectedColour : panel.Material.foreground
        checked: false
    }

    component MetarGroup: GroupBox {
        id: group
        property string airport: ""
        title: "Fetch METAR"

        Button {
            objectName: "metarButton"
            anchors.fill: parent
            text: panel.airportText(group.airport)
            onClicked: panel.fetchMetar(group.airport)
        }
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 420)
        spacing: 6

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Diversion airport"
        }
        Label {
            objectName: "diversionAirportLabel"
            Layout.alignment: Qt.AlignHCenter
            font.pixelSize: 30
            text: panel.airportText(AutoUnicomViewModel.diversionAirport)
            color: AutoUnicomViewModel.diversionActive ? panel.selectedColour : Material.foreground
        }

        GroupBox {
            Layout.fillWidth: true
            title: "First alternate"

            RowLayout {
                anchors.fill: parent
                AlternateSwitch {
                    id: firstSwitch
                    objectName: "firstAlternateSwitch"
                    onClicked: panel.select(firstSwitch, AutoUnicomViewModel.firstAlternateAirport)
                }
                Label {
                    objectName: "firstAlternateLabel"
                    Layout.fillWidth: true
                    font.pixelSize: 30
                    text: panel.airportText(AutoUnicomViewModel.firstAlternateAirport)
                }
                MetarGroup {
                    objectName: "firstAlternateMetar"
                    Layout.preferredWidth: 140
                    airport: AutoUnicomViewModel.firstAlternateAirport
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Second alternate"

            RowLayout {
                anchors.fill: parent
                AlternateSwitch {
                    id: secondSwitch
                    objectName: "secondAlternateSwitch"
                    onClicked: panel.select(secondSwitch, AutoUnicomViewModel.secondAlternateAirport)
                }
                Label {
                    objectName: "secondAlternateLabel"
                    Layout.fillWidth: true
                    font.pixelSize: 30
                    text: panel.airportText(AutoUnicomViewModel.secondAlternateAirport)
                }
                MetarGroup {
                    objectName: "secondAlternateMetar"
                    Layout.preferredWidth: 140
                    airport: AutoUnicomViewModel.secondAlternateAirport
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Other alternate"

            RowLayout {
                anchors.fill: parent
                AlternateSwitch {
                    id: otherSwitch
                    objectName: "otherAlternateSwitch"
                    onClicked: panel.select(otherSwitch, AutoUnicomViewModel.otherAlternateAirport)
                }
                TextField {
                    objectName: "otherAlternateField"
                    Layout.fillWidth: true
                    placeholderText: "ICAO"
                    maximumLength: 6
                    selectByMouse: true
                    onTextEdited: {
                        var code = text.trim().toUpperCase();
                        if (code !== text)
                            text = code;
                        AutoUnicomViewModel.otherAlternateAirport = code;
                        if (otherSwitch.checked)
                            AutoUnicomViewModel.diversionAirport = code;
                    }
                }
                MetarGroup {
                    objectName: "otherAlternateMetar"
                    Layout.preferredWidth: 140
                    airport: AutoUnicomViewModel.otherAlternateAirport
                }
            }
        }

        Switch {
            objectName: "divertSwitch"
            Layout.fillWidth: true
            text: checked ? "Diverting" : "Divert?"
            checked: false
            onToggled: {
                AutoUnicomViewModel.diversionActive = checked;
                AutoUnicomViewModel.flightStage = AutoUnicomViewModel.DIVERTING;
            }
        }
    }
}
