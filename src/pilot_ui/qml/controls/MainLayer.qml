import QtQuick
import PilotUi
import PilotUi.ViewModels 1.0

// The working screen, shown once the UI link is established and the user signed in.
FocusScope {
    id: layer

    Component.onCompleted: {
        MainViewModel.alertRequested.connect(function (message) { PopupManager.alert(message); });
    }
}
