// The main window, and components and objects made from document URLs with their failures
// logged. One instance for the whole program.
.pragma library

.import QtQml as QtQml

var mainWindow = null;

function setMainWindow(window) {
    mainWindow = window;
}

function getMainWindow() {
    return mainWindow;
}

function createComponent(uri) {
    var component = Qt.createComponent(uri);
    if (component === null) {
        console.error("Failed to create component (null) for " + uri);
        return null;
    }
    if (component.status !== QtQml.Component.Ready) {
        console.error("Failed to create component (status=" + component.status + ") for " + uri);
        console.error(component.errorString());
        return null;
    }
    return component;
}

function createObjectFromUri(uri) {
    var component = createComponent(uri);
    if (component === null)
        return null;
    return component.createObject(null);
}
