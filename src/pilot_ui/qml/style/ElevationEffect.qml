import QtQuick

// Stands in for the Material style's elevation effect under Qt Quick's software renderer, which
// cannot draw the shader effect through which that one shows its item: the item (the layer the
// control made of its background) is shown as it is, without a shadow. Same properties, so every
// Material control that uses the effect takes this one unchanged. Loaded in its place by
// QmlEngineSetup.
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
}
