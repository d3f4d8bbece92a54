#include "QmlEngineSetup.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "PilotUiResources.h"

namespace
{
// Where Qt's Material style keeps its documents (and their parts, in impl/), and where ours stand
// in for some of them: a document of that style whose file name is found in one of our folders is
// loaded from there. Ours are the elevation effect (style/) and every document that uses the
// ripple (style/material/, copied from Qt at build time with the ripple swapped for our plain one).
const QLatin1String MaterialStyleFolders[] = {QLatin1String("/QtQuick/Controls/Material/"),
                                              QLatin1String("/QtQuick/Controls/Material/impl/")};
const char *const StandInFolders[] = {"/imports/PilotUi/style/", "/imports/PilotUi/style/material/"};
// Links on the dark theme's background (#1c1b1f): a light blue of 8:1 contrast, where the
// platform's dark blue has about 2:1.
const QColor LinkColour(0x8a, 0xb4, 0xf8);

class SoftwareStyleInterceptor : public QQmlAbstractUrlInterceptor
{
public:
    SoftwareStyleInterceptor()
    {
        for (const char *folder : StandInFolders)
        {
            const QString path = QString::fromLatin1(folder);
            for (const QString &name : QDir(QLatin1Char(':') + path).entryList({QStringLiteral("*.qml")}, QDir::Files))
                m_standIns.insert(name, QUrl(QStringLiteral("qrc:") + path + name));
        }
    }

    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type != QmlFile)
            return url;
        const QString path = url.path();
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const auto standIn = m_standIns.constFind(path.mid(slash + 1));
        if (standIn == m_standIns.constEnd())
            return url;
        const QStringView folder = QStringView(path).left(slash + 1);
        for (const QLatin1String &material : MaterialStyleFolders)
            if (folder.endsWith(material))
                return standIn.value();
        return url;
    }

private:
    QHash<QString, QUrl> m_standIns;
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
