// Which OpenGL renderers count as drawn on the CPU (the program then takes Qt Quick's software
// scene graph), and that a choice made through the environment is left alone.

#include <QtTest>

#include <QQuickWindow>
#include <QSGRendererInterface>

#include "SceneGraphChoice.h"

// Two independent checks: a table of renderer texts put through isCpuRasteriser(), and apply()
// called with one environment variable set at a time. The second works on the environment of the
// whole process, so it saves and clears the three variables before it starts.
class SceneGraphChoiceTest : public QObject
{
    Q_OBJECT

private slots:
    void cpuRasterisers_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("onTheCpu");
        // GL_RENDERER texts as the drivers give them.
        QTest::newRow("llvmpipe") << QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QStringLiteral("softpipe") << true;
        QTest::newRow("swrast") << QStringLiteral("Software Rasterizer") << true;
        QTest::newRow("swrast by name") << QStringLiteral("swrast") << true;
        QTest::newRow("Apple") << QStringLiteral("Apple Software Renderer") << true;
        QTest::newRow("Intel") << QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        // A graphics card whose text contains "LLVM 15.0.6", just as the llvmpipe row does:
        // matching on "LLVM" alone would wrongly count it as the CPU.
        QTest::newRow("AMD") << QStringLiteral("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)")
                             << false;
        QTest::newRow("NVIDIA") << QStringLiteral("NVIDIA GeForce RTX 3060/PCIe/SSE2") << false;
        QTest::newRow("Apple M1") << QStringLiteral("Apple M1") << false;
        QTest::newRow("virgl") << QStringLiteral("virgl (Mesa Intel(R) Xe Graphics)") << false;
        // A null text, with no renderer named, must not count as the CPU.
        QTest::newRow("none") << QString() << false;
    }
    void cpuRasterisers()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, onTheCpu);
        QCOMPARE(SceneGraphChoice::isCpuRasteriser(renderer), onTheCpu);
    }

    void aChoiceInTheEnvironmentStands()
    {
        const QList<const char *> variables = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"};
        QList<QByteArray> saved;
        for (const char *variable : variables)
        {
            // qgetenv gives a null array for a variable that is not set; the restoring loop relies
            // on that.
            saved.append(qgetenv(variable));
            qunsetenv(variable);
        }
        for (const char *variable : variables)
        {
            qputenv(variable, "rhi");
            // Compared again after apply(), because a false result alone would not show that the
            // graphics API was left untouched.
            const QSGRendererInterface::GraphicsApi before = QQuickWindow::graphicsApi();
            QVERIFY2(!SceneGraphChoice::apply(), variable);
            QCOMPARE(QQuickWindow::graphicsApi(), before);
            qunsetenv(variable);
        }
        // Variables that were not set stay unset, as qputenv with a null array would define them
        // as empty.
        for (int i = 0; i < variables.size(); ++i)
            if (!saved.at(i).isNull())
                qputenv(variables.at(i), saved.at(i));
    }
};

QTEST_MAIN(SceneGraphChoiceTest)
#include "SceneGraphChoice_test.moc"
