import QtQuick
import QtQuick.Controls
import PilotUi
import PilotUi.SimulatorData 1.0
import PilotUi.ViewModels 1.0

// The TCAS display: the traffic of the TCAS view model on a plan display centred on the own
// aircraft, nose up, with range rings, one symbol per target by its threat level, its relative
// altitude and a climb or descent arrow; buttons for range, mode, altitude filter and aural alerts
// (all held by the view model). Opened by the popup manager as "TCAS"; it is destroyed when it
// closes. Everything drawn is read at paint time; nothing of a paint survives to the next.
Window {
    id: window

    title: "TCAS"
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowMinMaxButtonsHint | Qt.WindowCloseButtonHint
           | Qt.WindowMinimizeButtonHint
    width: 480
    height: 480
    minimumWidth: 440
    minimumHeight: 440
    color: "black"

    property bool closed: false

    // Hides the window and lets the popup manager destroy it (once).
    function closeTcasWindow() {
        if (closed)
            return;
        closed = true;
        MainViewModel.tcasWindowVisible = false;
        PopupManager.closeWindow("TCAS");
    }

    onClosing: closeTcasWindow()

    // Both connections end with the window: a close request or a change of the view model after it
    // has gone does nothing.
    Connections {
        target: MainViewModel
        function onRequestCloseTCASWindow() {
            window.hide();
            window.closeTcasWindow();
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "black"

        Canvas {
            id: canvas
            objectName: "tcasCanvas"
            anchors.fill: parent

            // Repaints once a second (targets move without a signal) and on every change of the
            // view model.
            Timer {
                objectName: "repaintTimer"
                interval: 1000
                repeat: true
                running: true
                onTriggered: canvas.requestPaint()
            }

            Connections {
                target: TCASViewModel
                function onDataChanged() {
                    canvas.requestPaint();
                }
            }

            function solid(ctx) {
                ctx.setLineDash([]);
            }

            function dashed(ctx) {
                ctx.setLineDash([2, 2]);
            }

            function strokeLine(ctx, x1, y1, x2, y2) {
                ctx.beginPath();
                ctx.moveTo(x1, y1);
                ctx.lineTo(x2, y2);
                ctx.stroke();
            }

            function drawRangeText(ctx) {
                ctx.font = "14px sans-serif";
                ctx.fillStyle = "white";
                ctx.fillText(TcasDisplay.rangeText(TCASViewModel.range), 5, 60);
            }

            function drawPlane(ctx, geo) {
                solid(ctx);
                ctx.lineWidth = 1.5;
                ctx.strokeStyle = "yellow";
                strokeLine(ctx, geo.cx, geo.cy - 5, geo.cx, geo.cy + 15);
                strokeLine(ctx, geo.cx - 9, geo.cy, geo.cx + 9, geo.cy);
                strokeLine(ctx, geo.cx - 4, geo.cy + 12, geo.cx + 4, geo.cy + 12);
            }

            function drawInnerRing(ctx, geo) {
                var ring = TcasDisplay.innerRing(geo, TCASViewModel.range);
                if (ring.dots.length > 0) {
                    // Each dot on the pixel its corner lies in, so it shows as one full pixel.
                    ctx.fillStyle = "yellow";
                    for (var i = 0; i < ring.dots.length; ++i)
                        ctx.fillRect(Math.floor(ring.dots[i].x), Math.floor(ring.dots[i].y), 1, 1);
                    return;
                }
                dashed(ctx);
                ctx.lineWidth = 1.5;
                ctx.strokeStyle = "gray";
                ctx.beginPath();
                ctx.arc(geo.cx, geo.cy, ring.ringRadius, 0, 2 * Math.PI);
                ctx.stroke();
            }

            function drawOuterRing(ctx, geo) {
                dashed(ctx);
                ctx.lineWidth = 1.5;
                ctx.strokeStyle = "gray";
                ctx.beginPath();
                ctx.arc(geo.cx, geo.cy, geo.radius, 0, 2 * Math.PI);
                ctx.stroke();
            }

            function drawTraffic(ctx, geo, target) {
                var latitude = SimulatorData.latitude();
                var longitude = SimulatorData.longitude();
                var heading = SimulatorData.heading();
                if (target === null || target === undefined || String(target.xpdrMode) === "0")
                    return;
                var range = TCASViewModel.range;
                var bearing = target.calculateBearing(latitude, longitude, heading);
                var distance = target.calculateDistance(latitude, longitude);
                var ownAltitude = SimulatorData.altitude;
                var relative = target.calculateRelativeAltitude(ownAltitude);
                if (!TcasDisplay.isDrawn(target.xpdrMode, distance, range, TCASViewModel.filter, relative))
                    return;
                var place = TcasDisplay.targetPosition(geo, range, bearing, distance);
                var x = place.x;
                var y = place.y;
                var type = target.trafficType;
                var colour = TcasDisplay.labelColour(type);

                solid(ctx);
                ctx.lineWidth = 1.5;
                switch (TcasDisplay.symbolKind(type)) {
                case "diamond":
                case "filledDiamond":
                    ctx.beginPath();
                    ctx.moveTo(x, y - 4);
                    ctx.lineTo(x + 4, y);
                    ctx.lineTo(x, y + 4);
                    ctx.lineTo(x - 4, y);
                    ctx.closePath();
                    if (TcasDisplay.symbolKind(type) === "diamond") {
                        ctx.strokeStyle = "white";
                        ctx.stroke();
                    } else {
                        ctx.fillStyle = "white";
                        ctx.fill();
                    }
                    break;
                case "disc":
                    ctx.fillStyle = "yellow";
                    ctx.beginPath();
                    ctx.arc(x, y, 5, 0, 2 * Math.PI);
                    ctx.fill();
                    break;
                case "square":
                    ctx.fillStyle = "red";
                    ctx.fillRect(x - 4, y - 4, 8, 8);
                    break;
                }

                var verticalSpeed = target.verticalSpeed;
                var label = TcasDisplay.labelPosition(x, y, verticalSpeed);
                ctx.fillStyle = colour;
                ctx.fillText(target.calculateRelativeAltitudeString(ownAltitude), label.x, label.y);

                var lines = TcasDisplay.arrowLines(x, y, verticalSpeed);
                ctx.strokeStyle = colour;
                for (var i = 0; i < lines.length; ++i)
                    strokeLine(ctx, lines[i][0], lines[i][1], lines[i][2], lines[i][3]);
            }

            onPaint: {
                var ctx = getContext("2d");
                ctx.reset();
                var geo = TcasDisplay.geometry(width, height);
                drawRangeText(ctx);
                drawPlane(ctx, geo);
                drawInnerRing(ctx, geo);
                drawOuterRing(ctx, geo);
                if (TCASViewModel.mode !== TcasDisplay.Mode.STANDBY) {
                    var traffic = TCASViewModel.tcasTrafficList;
                    // The map's key order: later symbols cover earlier ones.
                    var keys = Object.keys(traffic).sort();
                    for (var i = 0; i < keys.length; ++i)
                        drawTraffic(ctx, geo, traffic[keys[i]]);
                } else {
                    ctx.fillStyle = "red";
                    ctx.font = "14px sans-serif";
                    ctx.textAlign = "center";
                    ctx.fillText("T C A S    O F F", geo.cx, geo.cy - 40);
                }
            }

            Button {
                objectName: "rangeDownButton"
                anchors.top: parent.top
                anchors.topMargin: 2
                anchors.left: parent.left
                anchors.leftMargin: 5
                width: 50
                text: "-"
                onClicked: TCASViewModel.decreaseRange()
            }

            Button {
                objectName: "rangeUpButton"
                anchors.top: parent.top
                anchors.topMargin: 2
                anchors.left: parent.left
                anchors.leftMargin: 60
                width: 50
                text: "+"
                onClicked: TCASViewModel.increaseRange()
            }

            Button {
                objectName: "modeButton"
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 2
                anchors.left: parent.left
                anchors.leftMargin: 2
                width: 90
                font.pixelSize: 12
                text: TcasDisplay.modeText(TCASViewModel.mode)
                onClicked: TCASViewModel.changeMode()
            }

            Button {
                objectName: "filterButton"
                anchors.top: parent.top
                anchors.topMargin: 2
                anchors.right: parent.right
                anchors.rightMargin: 2
                width: 90
                font.pixelSize: 12
                text: TcasDisplay.filterText(TCASViewModel.filter)
                onClicked: TCASViewModel.changeFilter()
            }

            Button {
                objectName: "soundButton"
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 2
                anchors.right: parent.right
                anchors.rightMargin: 2
                width: 100
                font.pixelSize: 12
                text: TcasDisplay.soundText(TCASViewModel.soundOn)
                onClicked: TCASViewModel.toggleSoundOn()
            }
        }
    }

    Component.onCompleted: MainViewModel.tcasWindowVisible = true
}
