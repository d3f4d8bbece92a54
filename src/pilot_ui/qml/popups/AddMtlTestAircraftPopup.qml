import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// Places a test aircraft of a chosen MTL code beside the own aircraft: on opening the view model
// proposes a callsign, a position and a heading; the pilot may change any of them. The number
// fields refuse values beyond their limits and say why; while a field holds no value the aircraft
// cannot be spawned.
PopupBase {
    id: popup
    objectName: "addMtlTestAircraftPopup"

    width: 400
    height: 400
    popupTitle: "ADD MTL TEST AIRCRAFT"

    readonly property bool formValid: callsignField.valid && mtlField.valid && longitudeField.valid
                                      && latitudeField.valid && headingField.valid

    // A number as the fields show it: standard notation, never an exponent.
    function numberText(value) {
        var text = "" + value;
        return text.indexOf("e") >= 0 ? value.toFixed(6).replace(/\.?0+$/, "") : text;
    }

    function showNumber(field, value) {
        var shown = field.verdict(field.text);
        if (shown.value === undefined || shown.value !== value)
            field.show(popup.numberText(value));
    }

    function showViewModel() {
        if (callsignField.text !== AddMtlTestAircraftViewModel.callsign.toUpperCase())
            callsignField.show(AddMtlTestAircraftViewModel.callsign);
        if (mtlField.text !== AddMtlTestAircraftViewModel.mtl.toUpperCase())
            mtlField.show(AddMtlTestAircraftViewModel.mtl);
        popup.showNumber(longitudeField, AddMtlTestAircraftViewModel.longitude);
        popup.showNumber(latitudeField, AddMtlTestAircraftViewModel.latitude);
        popup.showNumber(headingField, AddMtlTestAircraftViewModel.heading);
    }

    Component.onCompleted: {
        AddMtlTestAircraftViewModel.dataChanged.connect(popup.showViewModel);
        AddMtlTestAircraftViewModel.refresh();
        popup.showViewModel();
    }
    function disconnectViewModel() {
        AddMtlTestAircraftViewModel.dataChanged.disconnect(popup.showViewModel);
    }
    onClosed: disconnectViewModel()
    Component.onDestruction: disconnectViewModel()

    popupContentItem: GridLayout {
        anchors.fill: parent
        anchors.margins: 10
        columns: 2
        rows: 6
        columnSpacing: 10

        Label { text: "Callsign" }
        CheckedField {
            id: callsignField
            objectName: "callsignField"
            Layout.fillWidth: true
            maximumLength: 8
            upperCase: true
            check: FieldChecks.callsign
            onEdited: (value) => AddMtlTestAircraftViewModel.callsign = value
        }

        Label { text: "MTL-Code" }
        CheckedField {
            id: mtlField
            objectName: "mtlField"
            Layout.fillWidth: true
            upperCase: true
            onEdited: (value) => AddMtlTestAircraftViewModel.mtl = value
        }

        Label { text: "Longitude" }
        CheckedField {
            id: longitudeField
            objectName: "longitudeField"
            Layout.fillWidth: true
            check: FieldChecks.longitude
            onEdited: (value) => AddMtlTestAircraftViewModel.longitude = value
        }

        Label { text: "Latitude" }
        CheckedField {
            id: latitudeField
            objectName: "latitudeField"
            Layout.fillWidth: true
            check: FieldChecks.latitude
            onEdited: (value) => AddMtlTestAircraftViewModel.latitude = value
        }

        Label { text: "Heading" }
        CheckedField {
            id: headingField
            objectName: "headingField"
            Layout.fillWidth: true
            check: FieldChecks.heading
            onEdited: (value) => AddMtlTestAircraftViewModel.heading = value
        }

        Button {
            objectName: "spawnButton"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            text: "Spawn test aircraft"
            enabled: popup.formValid
            onClicked: {
                AddMtlTestAircraftViewModel.spawnAircraft();
                popup.close();
            }
        }
    }
}
