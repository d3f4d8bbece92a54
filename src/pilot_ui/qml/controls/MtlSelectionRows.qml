import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// The two rows with which the pilot picks the aircraft model others see: "MTL Aircraft" (the
// type, found by its code) and "MTL Variant" (the livery of that type), each a search field and a
// drop-down list over a search model. Every choice goes to NetworkConnectViewModel at once
// (selectMtlAircraft, selectMtlVariant); a search that matches nothing shows "Not found" in red
// and selects nothing. The network-connect and MTL-change popups both use these rows.
//
// While live is false (the popup closed) the rows leave the view model alone, whatever their
// models do.
GridLayout {
    id: rows

    property bool live: true
    // Width of the label column (the popup's own labels use the same).
    property int labelWidth: 110
    // Preferred width of the two drop-down lists.
    property int listWidth: 200
    // Whether both lists hold a choice.
    readonly property bool complete: aircraftList.currentIndex >= 0 && variantList.currentIndex >= 0

    property alias aircraftSearch: aircraftSearchField
    property alias variantSearch: variantSearchField
    property alias aircraftList: aircraftList
    property alias variantList: variantList

    columns: 2
    columnSpacing: 10

    readonly property var aircraftModel: MainViewModel.mtlAircraftListModel

    // Selects the aircraft last used (the first one when it is not listed) and tells the view
    // model.
    function loadLastSelectedMtlAircraft() {
        var index = rows.aircraftModel.aircraftIndex(NetworkConnectViewModel.lastSelectedMtlAircraft);
        if (index < 0)
            index = 0;
        rows.chooseAircraftRow(index);
    }

    // Selects the variant last used within the selected aircraft (the first one when it is not
    // there) and tells the view model.
    function loadLastSelectedMtlVariant() {
        var variants = NetworkConnectViewModel.selectedMtlList;
        if (variants === null)
            return;
        var index = variants.mtlIndex(NetworkConnectViewModel.lastSelectedMtlVariant);
        if (index < 0)
            index = 0;
        variantList.currentIndex = index;
        var row = variants.get(index);
        NetworkConnectViewModel.selectMtlVariant(row === undefined ? "" : row.mtlName);
    }

    // The row of the unfiltered aircraft list as the current aircraft; the search fields are
    // emptied first, so the filtered lists show every row.
    function chooseAircraftRow(index) {
        rows.clearSearches();
        aircraftList.currentIndex = index;
        var row = rows.aircraftModel.get(index);
        NetworkConnectViewModel.selectMtlAircraft(row === undefined ? "" : row.code);
    }

    // Empties both search fields; the lists then show every row, with the aircraft and variant
    // chosen before still chosen (a variant that was not found: the first).
    function clearSearches() {
        if (aircraftSearchField.text === "" && variantSearchField.text === "")
            return;
        var code = aircraftList.currentIndex < 0 ? "" : aircraftList.currentValue;
        var variant = variantList.currentIndex < 0 ? "" : variantList.currentValue;
        var wasLive = rows.live;
        rows.live = false;
        aircraftSearchField.text = "";
        variantSearchField.text = "";
        aircraftSearchModel.setFilterFixedString("");
        variantSearchModel.setFilterFixedString("");
        rows.live = wasLive;
        aircraftList.currentIndex = code === "" ? -1 : rows.aircraftModel.aircraftIndex(code);
        var variants = NetworkConnectViewModel.selectedMtlList;
        var variantRow = variants === null || variant === "" ? 0 : variants.mtlIndex(variant);
        variantList.currentIndex = variants === null ? -1 : Math.max(variantRow, 0);
        // The lists may have passed through these rows while the view model was left alone.
        if (rows.live && variantList.currentIndex >= 0)
            NetworkConnectViewModel.selectMtlVariant(variantList.currentValue);
    }

    // The follow-me aircraft "ZZZC", when the list has it.
    function selectFollowMeAircraft() {
        rows.clearSearches();
        var index = rows.aircraftModel.aircraftIndex("ZZZC");
        if (index < 0)
            return;
        aircraftList.currentIndex = index;
        NetworkConnectViewModel.selectMtlAircraft("ZZZC");
        variantList.currentIndex = 0;
    }

    // The first row of a list whose text passes the test, or -1.
    function firstRow(list, test) {
        for (var i = 0; i < list.count; ++i)
            if (test(list.textAt(i)))
                return i;
        return -1;
    }

    function variantRowFor(text) {
        return text === "" ? (variantList.count > 0 ? 0 : -1)
                           : rows.firstRow(variantList, function (t) {
                                 return t.toLowerCase().indexOf(text.toLowerCase()) >= 0;
                             });
    }

    SearchModel {
        id: aircraftSearchModel
        sourceModel: rows.aircraftModel
        filterRole: MTLAircraftListModel.AircraftCodeRole
    }

    SearchModel {
        id: variantSearchModel
        sourceModel: NetworkConnectViewModel.selectedMtlList
    }

    Label {
        objectName: "mtlAircraftLabel"
        text: "MTL Aircraft"
        color: aircraftList.currentIndex < 0 ? "red" : rows.Material.foreground
        Layout.preferredWidth: rows.labelWidth
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        TextField {
            id: aircraftSearchField
            objectName: "mtlAircraftSearch"
            Layout.fillWidth: true
            placeholderText: "Search"
            validator: RegularExpressionValidator { regularExpression: /[a-zA-Z0-9]{0,4}/ }
            color: aircraftList.currentIndex < 0 ? "red" : rows.Material.foreground
            Material.accent: aircraftList.currentIndex < 0 ? "red" : rows.Material.accent
            onTextEdited: {
                var text = aircraftSearchField.text.trim().toUpperCase();
                if (text !== aircraftSearchField.text)
                    aircraftSearchField.text = text;
                aircraftSearchModel.setFilterFixedString(text);
                aircraftList.currentIndex = rows.firstRow(aircraftList, function (code) {
                    return code.indexOf(text) === 0;
                });
            }
        }

        ComboBox {
            id: aircraftList
            objectName: "mtlAircraftList"
            Layout.preferredWidth: rows.listWidth
            model: aircraftSearchModel
            textRole: "code"
            valueRole: "code"
            wheelEnabled: true
            displayText: currentIndex < 0 ? "Not found" : currentText
            Material.foreground: currentIndex < 0 ? "red" : rows.Material.foreground

            onCurrentValueChanged: {
                if (!rows.live)
                    return;
                if (aircraftList.currentIndex < 0) {
                    NetworkConnectViewModel.selectMtlAircraft("");
                    variantList.currentIndex = -1;
                    return;
                }
                NetworkConnectViewModel.selectMtlAircraft(aircraftList.currentValue);
                variantList.currentIndex = rows.variantRowFor(variantSearchField.text);
            }
        }
    }

    Label {
        objectName: "mtlVariantLabel"
        text: "MTL Variant"
        color: variantList.currentIndex < 0 ? "red" : rows.Material.foreground
        Layout.preferredWidth: rows.labelWidth
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        TextField {
            id: variantSearchField
            objectName: "mtlVariantSearch"
            Layout.fillWidth: true
            placeholderText: "Search"
            color: variantList.currentIndex < 0 ? "red" : rows.Material.foreground
            Material.accent: variantList.currentIndex < 0 ? "red" : rows.Material.accent
            onTextEdited: {
                variantSearchModel.setFilterFixedString(variantSearchField.text);
                variantList.currentIndex = rows.variantRowFor(variantSearchField.text);
            }
        }

        ComboBox {
            id: variantList
            objectName: "mtlVariantList"
            Layout.preferredWidth: rows.listWidth
            model: variantSearchModel
            textRole: "display"
            valueRole: "mtlName"
            wheelEnabled: true
            displayText: currentIndex < 0 ? "Not found" : currentText
            Material.foreground: currentIndex < 0 ? "red" : rows.Material.foreground

            onCurrentValueChanged: {
                if (!rows.live)
                    return;
                NetworkConnectViewModel.selectMtlVariant(variantList.currentIndex < 0 || variantList.currentValue === undefined
                                                         ? "" : variantList.currentValue);
            }
        }
    }
}
