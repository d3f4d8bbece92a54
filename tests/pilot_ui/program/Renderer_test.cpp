// How the real program draws on a private X server (Xvfb, whose OpenGL is Mesa's, drawn on the
// CPU): without a choice of the user's it takes Qt Quick's software scene graph, as Qt's own
// report in its log says (QSG_INFO); a choice in QT_QUICK_BACKEND stands.

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include "ProgramRun.h"
#include "XDisplay.h"

namespace
{
const QString MainTitle = QStringLiteral("XELT Pilot Client: Corvanta");
// Qt's report (qt.scenegraph.general) when it loads the software scene graph.
const QString SoftwareLoaded = QStringLiteral("Loading backend software");
constexpr int Patience = 60000;

// A graphics device the machine's OpenGL driver could draw with (then the choice depends on it).
bool hasGraphicsDevice()
{
    return !QDir(QStringLiteral("/dev/dri")).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty() ||
           !QDir(QStringLiteral("/dev")).entryList({QStringLiteral("nvidia*")}, QDir::System).isEmpty();
}
} // namespace

class RendererTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<XDisplay> m_display;

    // Starts the program with the extra environment, waits for its window and returns its log.
    QString logOfARun(const QProcessEnvironment &extra)
    {
        ProgramHome home;
        // Nothing answers on the UI link: the connect overlay shows and the program idles.
        home.writeSettings({{QStringLiteral("zemra/address"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("zemra/port"), 9}});
        QProcessEnvironment environment = extra;
        environment.insert(QStringLiteral("QSG_INFO"), QStringLiteral("1"));
        ProgramRun run(home, *m_display, {}, environment);
        if (!run.started() || m_display->waitForWindow(MainTitle, Patience) == 0)
            return {};
        // The window is drawn once the scene graph is up ("Frame rendered ..." from the software
        // render loop, "... frame rendered in ..." from the threaded one).
        const QRegularExpression rendered(QStringLiteral("frame rendered"), QRegularExpression::CaseInsensitiveOption);
        if (!QTest::qWaitFor([&] { return run.log().contains(rendered); }, Patience))
            qWarning("no frame drawn within the time allowed");
        return run.log();
    }

private slots:
    void initTestCase()
    {
        // The program's single-instance guard is per user: each run here has a home of its own.
        useOwnIpcNamespace();
        m_display = std::make_unique<XDisplay>();
        if (!m_display->isValid())
            QSKIP("no Xvfb");
    }
    void cleanupTestCase() { m_display.reset(); }

    void withoutAChoiceTheSoftwareSceneGraphDraws()
    {
        if (hasGraphicsDevice())
            QSKIP("this machine has a graphics device: which scene graph draws depends on its driver");
        QProcessEnvironment timing;
        timing.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop=true"));
        const QString log = logOfARun(timing);
        QVERIFY2(!log.isEmpty(), "the program showed no window");
        QVERIFY2(log.contains(SoftwareLoaded), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Scene graph: software")), qPrintable(log));
    }

    void theUsersChoiceStands()
    {
        QProcessEnvironment choice;
        choice.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("rhi"));
        choice.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop=true"));
        const QString log = logOfARun(choice);
        QVERIFY2(!log.isEmpty(), "the program showed no window");
        QVERIFY2(!log.contains(SoftwareLoaded), qPrintable(log));
        // Qt's report of the OpenGL context it draws with.
        QVERIFY2(log.contains(QStringLiteral("OpenGL VENDOR")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Scene graph: as QT_QUICK_BACKEND says (\"rhi\")")), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(RendererTest)
#include "Renderer_test.moc"
