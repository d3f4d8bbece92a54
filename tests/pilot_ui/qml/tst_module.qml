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
}
