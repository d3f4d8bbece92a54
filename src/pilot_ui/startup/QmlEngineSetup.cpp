#include "QmlEngineSetup.h"

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QUrl>

#include "PilotUiResources.h"

namespace
{
// Where Qt's Material style keeps the effect, and ours.
const QLatin1String MaterialElevationEffect("/QtQuick/Controls/Material/impl/ElevationEffect.qml");
const char *const PlainElevationEffect = "qrc:/imports/PilotUi/style/ElevationEffect.qml";
// Links on the dark theme's background (#1c1b1f): a light blue of 8:1 contrast, where the
// platform's dark blue has about 2:1.
const QColor LinkColour(0x8a, 0xb4, 0xf8);

class SoftwareStyleInterceptor : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile && url.path().endsWith(MaterialElevationEffect))
            return QUrl(QString::fromLatin1(PlainElevationEffect));
        return url;
    }
};
} // namespace

bool QmlEngineSetup::softwareRenderer()
{
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::Software)
        return true;
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software"))
        return true;
    // Qt reads the variable itself when it makes the first window; until then graphicsApi() does
    // not tell.
    for (const char *variable : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE"})
        if (qEnvironmentVariable(variable) == QLatin1String("software"))
            return true;
    return false;
}

void QmlEngineSetup::prepare(QQmlEngine &engine)
{
    engine.addImportPath(QString::fromLatin1(PilotUiResources::ImportPath));
    // Rich and Markdown texts take their link colour from the application's palette when they
    // are read.
    QPalette palette = QGuiApplication::palette();
    if (palette.color(QPalette::Link) != LinkColour)
    {
        palette.setColor(QPalette::Link, LinkColour);
        palette.setColor(QPalette::LinkVisited, LinkColour);
        QGuiApplication::setPalette(palette);
    }
    if (softwareRenderer())
    {
        // One interceptor for every engine of the process; it holds no state.
        static SoftwareStyleInterceptor interceptor;
        engine.addUrlInterceptor(&interceptor);
    }
}
