// Opens the popups, dialogs and tool windows of the module by name: "X" is the document
// qml/popups/XPopup.qml (showPopup), XDialog.qml (showDialog) or XWindow.qml (showWindow).
// One instance for the whole program; it keeps the open tool windows by name, and the popups open
// on the main window so that they can all be closed at once.
.pragma library

.import "Creator.js" as Creator

var popupFolder = Qt.resolvedUrl("../qml/popups/");
var windows = {};
// The popups open on the main window, oldest first: those made here and those kept().
var openPopups = [];

function documentUrl(fileName) {
    return popupFolder + fileName;
}

// Places an object in the middle of the main window, once.
function centre(object, window) {
    object.x = window.width / 2 - object.width / 2;
    object.y = window.height / 2 - object.height / 2;
}

// A new popup of that document, parented to the main window and centred; it is destroyed once it
// has closed. Nothing when the document cannot be made.
function openOnMainWindow(fileName) {
    var window = Creator.getMainWindow();
    var component = Creator.createComponent(documentUrl(fileName));
    if (component === null)
        return undefined;
    var popup = component.createObject(window);
    if (popup === null) {
        console.error("Failed to create object for " + documentUrl(fileName));
        return undefined;
    }
    centre(popup, window);
    popup.destroyOnClose = true;
    keep(popup);
    return popup;
}

// A popup opened on the main window by other means is closed with the others by closePopups().
function keep(popup) {
    openPopups.push(popup);
    popup.closed.connect(function () {
        var at = openPopups.indexOf(popup);
        if (at >= 0)
            openPopups.splice(at, 1);
    });
}

// Closes every popup open on the main window, the newest first.
function closePopups() {
    var open = openPopups.reverse();
    openPopups = [];
    for (var i = 0; i < open.length; ++i) {
        // One that went without closing (its parent went) is not there to close.
        if (open[i].visible === true)
            open[i].close();
    }
}

function showPopup(name) {
    var popup = openOnMainWindow(name + "Popup.qml");
    if (popup === undefined)
        return undefined;
    popup.open();
    return popup;
}

function alert(text) {
    var dialog = openOnMainWindow("AlertDialog.qml");
    if (dialog === undefined)
        return undefined;
    dialog.text = text;
    dialog.open();
    return dialog;
}

function showDialog(name) {
    var dialog = Creator.createObjectFromUri(documentUrl(name + "Dialog.qml"));
    if (dialog !== null)
        dialog.open();
    return dialog;
}

function showWindow(name) {
    var component = Creator.createComponent(documentUrl(name + "Window.qml"));
    if (component === null)
        return undefined;
    var window = component.createObject(Creator.getMainWindow());
    if (window === null) {
        console.error("Failed to create object for " + documentUrl(name + "Window.qml"));
        return undefined;
    }
    windows[name] = window;
    window.show();
    return window;
}

function closeWindow(name) {
    if (!windows.hasOwnProperty(name))
        return;
    var window = windows[name];
    delete windows[name];
    window.destroy();
}

