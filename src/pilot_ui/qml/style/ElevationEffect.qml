import QtQuick

// Stands in for the Material style's elevation effect under Qt Quick's software renderer, which
// cannot draw the shader effect through which that one shows its item (the layer a control made of
// its background). Loaded in its place by QmlEngineSetup; same properties, so every Material
// control that uses the effect takes this one unchanged.
//
// Right after it is made, it turns its item's layer off for good: the item then draws itself as
// any other item does (its colour follows every state change at once), without a shadow, and this
// effect goes with the layer. Until then, for the first frame, it shows the layer as it is.
Item {
    id: effect

    // The layer of the item the effect is applied to (a ShaderEffectSource).
    property var source
    property int elevation: 0
    property bool fullWidth: false
    property bool fullHeight: false

    readonly property Item sourceItem: source ? source.sourceItem : null

    ShaderEffectSource {
        width: effect.sourceItem ? effect.sourceItem.width : 0
        height: effect.sourceItem ? effect.sourceItem.height : 0
        sourceItem: effect.sourceItem
    }

    // Not from inside its own making: turning the layer off deletes this effect.
    Component.onCompleted: {
        var item = effect.sourceItem;
        Qt.callLater(function () {
            if (item !== null)
                item.layer.enabled = false;
        });
    }
}
