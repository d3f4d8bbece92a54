import QtQuick
import QtTest
import PilotUi

TestCase {
    name: "Module"

    function test_moduleImports() {
        // A document that imports the module compiles, so the module and its registration are
        // in the program.
        var item = Qt.createQmlObject("import QtQuick; import PilotUi; Item {}", this, "probe")
        verify(item !== null)
        item.destroy()
    }

    function test_accountTypesAreNotCreatable_data() {
        return [
            { tag: "User", type: "User" },
            { tag: "Rating", type: "Rating" },
            { tag: "StaffPosition", type: "StaffPosition" },
            { tag: "SoftwareVersion", type: "SoftwareVersion" }
        ]
    }
    function test_accountTypesAreNotCreatable(data) {
        // Registered under their names, but only the back end makes them.
        var error = ""
        try {
            Qt.createQmlObject("import PilotUi; " + data.type + " {}", this, "probe")
        } catch (e) {
            error = e.qmlErrors.length > 0 ? e.qmlErrors[0].message : String(e)
        }
        verify(error !== "", "a document made a " + data.type)
        verify(error.indexOf("is not a type") === -1, data.type + " is not registered: " + error)
    }

    function test_permissionHasNoName() {
        var error = ""
        try {
            Qt.createQmlObject("import PilotUi; Permission {}", this, "probe")
        } catch (e) {
            error = e.qmlErrors[0].message
        }
        verify(error.indexOf("is not a type") !== -1, error)
    }

    function test_screensReadTheAccount() {
        compare(accountUser.realName, "Ana Silva")
        compare(accountUser.isReady, true)
        compare(accountUser.isAuthorized, true)
        compare(accountUser.pilotHours, 10)
        compare(accountUser.pilotRating.shortName, "P3")
        compare(accountUser.atcRating, null)
        compare(accountUser.staffPositions.length, 2)
        compare(accountUser.staffPositions[0].staffPositionId, "SAD-DIR")
        compare(accountUser.staffPositions[1].onTrial, true)
        compare(accountUser.permissions.length, 1)
        compare(accountUser.permissions[0].id, "ATC_BOOKING")
        compare(accountUser.permissions[0].allowed, true)
    }
}
