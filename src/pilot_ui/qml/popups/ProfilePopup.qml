import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PilotUi
import PilotUi.ViewModels 1.0

// The signed-in user's profile: name and network id, country and division, pilot and ATC
// ratings with hours, staff positions with hours; "LOGOUT" signs out. The texts follow the user
// object while the popup is open; names and codes from the web API are shown as written.
PopupBase {
    id: popup
    objectName: "profilePopup"

    readonly property var mainWindow: Creator.getMainWindow()
    readonly property var user: LoginViewModel.user

    width: mainWindow.width * 0.9
    height: mainWindow.height * 0.85
    popupTitle: "USER PROFILE"

    // "None" without positions; else each id, with " (on trial)" when on trial, joined by ", ".
    function staffText(positions) {
        if (positions === undefined || positions === null || positions.length === 0)
            return "None";
        var names = [];
        for (var i = 0; i < positions.length; ++i)
            names.push(positions[i].id + (positions[i].onTrial ? " (on trial)" : ""));
        return names.join(", ");
    }

    function ratingText(rating, field) {
        return rating === null || rating === undefined ? "" : rating[field];
    }

    component Box: Rectangle {
        property string title
        property string value
        width: 90
        height: 74
        radius: 5
        color: "#494949"
        Label {
            x: 8
            y: 6
            text: parent.title
            font.pixelSize: 12
        }
        Label {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 8
            textFormat: Text.PlainText
            text: parent.value
            font.pixelSize: 22
        }
    }

    component RatingPanel: Rectangle {
        property string title
        property string name
        property string shortName
        property string hours
        property string description
        Layout.fillWidth: true
        Layout.preferredHeight: 90
        radius: 5
        color: "#494949"
        Label {
            id: panelTitle
            x: 10
            y: 6
            text: parent.title
            font.pixelSize: 12
        }
        Label {
            objectName: "ratingName"
            anchors.left: panelTitle.right
            anchors.leftMargin: 10
            anchors.baseline: panelTitle.baseline
            textFormat: Text.PlainText
            text: parent.name
            font.pixelSize: 12
        }
        Column {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 8
            Label {
                objectName: "ratingShortName"
                textFormat: Text.PlainText
                text: shortName
                font.pixelSize: 22
            }
            Label {
                objectName: "ratingHours"
                textFormat: Text.PlainText
                text: hours
                font.pixelSize: 12
            }
        }
        Label {
            objectName: "ratingDescription"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 8
            width: parent.width / 2
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: description
            font.pixelSize: 12
        }
    }

    popupContentItem: ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Label {
                    objectName: "userName"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 22
                    text: popup.user ? popup.user.firstName + " " + popup.user.lastName : ""
                }
                Label {
                    objectName: "userId"
                    textFormat: Text.PlainText
                    text: popup.user ? "" + popup.user.id : ""
                }
            }

            Box {
                objectName: "countryBox"
                title: "COUNTRY"
                value: popup.user ? popup.user.countryId : ""
            }
            Box {
                objectName: "divisionBox"
                title: "DIVISION"
                value: popup.user ? popup.user.divisionId : ""
            }
        }

        RatingPanel {
            objectName: "pilotRatingPanel"
            title: "PILOT RATING"
            name: popup.user ? popup.ratingText(popup.user.pilotRating, "name") : ""
            shortName: popup.user ? popup.ratingText(popup.user.pilotRating, "shortName") : ""
            hours: (popup.user ? popup.user.pilotHours : 0) + " hours"
            description: popup.user ? popup.ratingText(popup.user.pilotRating, "description") : ""
        }

        RatingPanel {
            objectName: "atcRatingPanel"
            title: "ATC RATING"
            name: popup.user ? popup.ratingText(popup.user.atcRating, "name") : ""
            shortName: popup.user ? popup.ratingText(popup.user.atcRating, "shortName") : ""
            hours: (popup.user ? popup.user.atcHours : 0) + " hours"
            description: popup.user ? popup.ratingText(popup.user.atcRating, "description") : ""
        }

        Rectangle {
            objectName: "staffPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: 90
            radius: 5
            color: "#494949"
            Label {
                x: 10
                y: 6
                text: "STAFF POSITIONS"
                font.pixelSize: 12
            }
            Column {
                x: 10
                width: parent.width - 20
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: 8
                Label {
                    objectName: "staffPositions"
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    font.pixelSize: 22
                    text: popup.staffText(popup.user ? popup.user.staffPositions : null)
                }
                Label {
                    objectName: "staffHours"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    text: (popup.user ? popup.user.staffHours : 0) + " hours"
                }
            }
        }

        Item { Layout.fillHeight: true }

        Button {
            objectName: "logoutButton"
            Layout.alignment: Qt.AlignRight
            text: "LOGOUT"
            onClicked: {
                popup.close();
                LoginViewModel.logOut();
            }
        }
    }
}
