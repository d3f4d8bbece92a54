// The Qt Quick test program of the main window and the popups. Before the documents load, its
// setup makes the program's back end as start-up does (BackEnd::create, settings in a temporary
// folder with a keychain service of their own), pointed at a fake plugin and a fake web API of
// this program, with the tick thread running. The documents reach the fakes through "screenTest",
// and a plain HTTP server of pictures through "pictureServer".

#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QMutex>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

#include <time.h>

#include "BackEnd.h"
#include "FakePluginPeer.h"
#include "KeychainTestSupport.h"
#include "PictureServer.h"
#include "PilotUiResources.h"
#include "QmlEngineSetup.h"
#include "ScreenImage.h"
#include "SimulatorData.h"
#include "TCASViewModel.h"
#include "TimerThreads.h"
#include "api/WebApiTestSupport.h"
#include "settings/SettingsTestSupport.h"

Q_IMPORT_QML_PLUGIN(PilotUiPlugin)

namespace
{
QMutex sMessagesMutex;
QStringList sMessages;
QtMessageHandler sPreviousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&sMessagesMutex);
        sMessages.append(text);
    }
    if (sPreviousHandler != nullptr)
        sPreviousHandler(type, context, text);
}
} // namespace

// What the documents drive and observe of the fakes.
class ScreenTest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString documentsUrl READ documentsUrl CONSTANT)
    Q_PROPERTY(QString artifactsFolder READ artifactsFolder CONSTANT)

public:
    std::unique_ptr<TemporarySettingsFolder> settingsFolder;
    std::unique_ptr<FakeWebApi> api;
    std::unique_ptr<FakePluginPeer> peer;
    QString service;

    // This folder's test documents, as a URL ending in "/".
    QString documentsUrl() const
    {
        return QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/documents/")).toString();
    }

    // Where screenshots are kept (build/test-artifacts/, made when missing), without a final "/".
    QString artifactsFolder() const
    {
        QDir().mkpath(QStringLiteral(XELT_TEST_ARTIFACTS_DIR));
        return QStringLiteral(XELT_TEST_ARTIFACTS_DIR);
    }

    // The own aircraft as the plugin reports it (the mirror's position, on-ground flag and
    // heading).
    Q_INVOKABLE void setOwnAircraft(double latitude, double longitude, double altitude, double pressureAltitude,
                                    double heading, bool onGround)
    {
        sSimulatorData->setPosition(latitude, longitude, altitude, onGround, pressureAltitude);
        sSimulatorData->setAttitude(0, 0, heading);
    }

    // One TCAS target report, as the UI-link client hands it to the TCAS view model.
    Q_INVOKABLE void reportTraffic(const QString &callsign, double latitude, double longitude, int altitude,
                                   int verticalSpeed, const QString &xpdrMode, const QString &level)
    {
        sTCASViewModel->updateTraffic(callsign, latitude, longitude, altitude, 250, 90, verticalSpeed, xpdrMode,
                                      level);
    }

    // The window's pixels as its screen shows them (on X, read back from the X server).
    Q_INVOKABLE QObject *grabFromScreen(QWindow *window) const { return ScreenImage::grab(window); }

    // The plugin sends a datum (flight plan, transponder mode, ...) as its text.
    Q_INVOKABLE void sendDatum(int id, const QString &value)
    {
        peer->send(FakePluginPeer::datum(uint16_t(id), value.toStdString()));
    }

    // The frames of that opcode the program sent to the plugin, in order, each as its text fields
    // joined by "|" (a frequency text: "@|hello"; a METAR request: "EDDF").
    Q_INVOKABLE QStringList sentTexts(int opcode) const
    {
        QStringList frames;
        for (const FakePluginPeer::Bytes &payload : peer->framesWithOpcode(uint16_t(opcode)))
        {
            QStringList fields;
            size_t at = 2;
            while (at + 4 <= payload.size())
            {
                const size_t length = size_t(payload[at]) | size_t(payload[at + 1]) << 8 |
                                      size_t(payload[at + 2]) << 16 | size_t(payload[at + 3]) << 24;
                at += 4;
                if (length > payload.size() - at)
                    break;
                fields.append(QString::fromUtf8(reinterpret_cast<const char *>(payload.data() + at), int(length)));
                at += length;
            }
            frames.append(fields.join(QLatin1Char('|')));
        }
        return frames;
    }

    // "accept", "refuse" or "never" for the next authentication.
    Q_INVOKABLE void setPeerAnswer(const QString &answer)
    {
        peer->setAnswer(answer == QLatin1String("accept")   ? FakePluginPeer::Answer::Accept
                        : answer == QLatin1String("refuse") ? FakePluginPeer::Answer::Refuse
                                                            : FakePluginPeer::Answer::Never);
    }
    Q_INVOKABLE void closePeerConnection() { peer->closeConnection(); }
    // How often a document asked the program to quit (Qt.quit()); the test program goes on.
    Q_INVOKABLE int quitRequests() const { return m_quitRequests; }
    int m_quitRequests = 0;
    Q_INVOKABLE int peerConnections() const { return peer->connectionsAccepted(); }
    Q_INVOKABLE int peerFrames(int opcode) const { return int(peer->framesWithOpcode(uint16_t(opcode)).size()); }
    // From now on the addresses the program asks the desktop to open (http and https) are kept
    // instead of opened: openedUrls().
    Q_INVOKABLE void keepOpenedUrls()
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "keepUrl");
    }
    Q_INVOKABLE QStringList openedUrls() const { return m_openedUrls; }
    Q_INVOKABLE void keepUrl(const QUrl &url) { m_openedUrls.append(url.toString()); }
    QStringList m_openedUrls;

    // Every payload the program sent to the plugin, in order, in hexadecimal without blanks.
    Q_INVOKABLE QStringList allSentPayloads() const
    {
        QStringList payloads;
        for (const FakePluginPeer::Frame &frame : peer->frames())
            payloads.append(QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(frame.payload.data()), qsizetype(frame.payload.size()))
                    .toHex()));
        return payloads;
    }
    // The plugin reports the network status (0 disconnected, 1 connecting, 2 connected).
    Q_INVOKABLE void sendNetworkStatus(int status)
    {
        peer->send(FakePluginPeer::datum(0xDD00, std::to_string(status)));
    }

    Q_INVOKABLE void holdWebApi(const QString &path, bool hold) { api->holdReplies(path.toUtf8(), hold); }
    Q_INVOKABLE void releaseWebApi() { api->releaseHeldReplies(); }
    Q_INVOKABLE int webApiRequests(const QString &path) const { return int(api->requestsTo(path.toUtf8()).size()); }

    // Records Qt's messages (console.log, warnings, errors) from now on, each still passed to Qt
    // Test's own handler; messages() are those recorded since.
    Q_INVOKABLE void startRecording()
    {
        {
            QMutexLocker lock(&sMessagesMutex);
            sMessages.clear();
        }
        if (sPreviousHandler == nullptr)
            sPreviousHandler = qInstallMessageHandler(recordMessage);
    }
    Q_INVOKABLE void stopRecording()
    {
        if (sPreviousHandler != nullptr)
            qInstallMessageHandler(sPreviousHandler);
        sPreviousHandler = nullptr;
    }
    Q_INVOKABLE QStringList messages() const
    {
        QMutexLocker lock(&sMessagesMutex);
        return sMessages;
    }

    // Objects of that object name below the object (popups are children of their window).
    Q_INVOKABLE int countChildren(QObject *object, const QString &objectName) const
    {
        return object == nullptr ? 0 : int(object->findChildren<QObject *>(objectName).size());
    }
    Q_INVOKABLE QObject *childAt(QObject *object, const QString &objectName, int index) const
    {
        const QList<QObject *> found = object == nullptr ? QList<QObject *>() : object->findChildren<QObject *>(objectName);
        return index < found.size() ? found.at(index) : nullptr;
    }

    // The value of an environment variable of the test program (empty when unset).
    Q_INVOKABLE QString environmentVariable(const QString &name) const { return qEnvironmentVariable(name.toLatin1()); }

    // The CPU time the calling thread (the GUI thread, for a document) has used, in milliseconds.
    Q_INVOKABLE double threadCpuMs() const
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    }

    // What a text area has laid out: one entry per paragraph, its text and the colour of its first
    // character ({ text, color }).
    Q_INVOKABLE QVariantList documentLines(QQuickTextDocument *document) const
    {
        QVariantList lines;
        if (document == nullptr)
            return lines;
        for (QTextBlock block = document->textDocument()->begin(); block.isValid(); block = block.next())
        {
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::NextCharacter);
            lines.append(QVariantMap{{QStringLiteral("text"), block.text()},
                                     {QStringLiteral("color"), cursor.charFormat().foreground().color().name()}});
        }
        return lines;
    }
    // Counts from now on how many characters of the text area's text are laid out anew (added
    // and removed by each change): documentChanges() is the count since.
    Q_INVOKABLE void watchDocument(QQuickTextDocument *document)
    {
        disconnect(m_documentWatch);
        m_documentChanges = 0;
        if (document != nullptr)
            m_documentWatch = connect(document->textDocument(), &QTextDocument::contentsChange, this,
                                      [this](int, int removed, int added) { m_documentChanges += removed + added; });
    }
    Q_INVOKABLE double documentChanges() const { return double(m_documentChanges); }

    // Whether the item is told its view's bounds (Qt Quick's text items then make nodes for the
    // text in view alone).
    Q_INVOKABLE bool observesViewport(QQuickItem *item) const
    {
        return item != nullptr && item->flags().testFlag(QQuickItem::ItemObservesViewport);
    }
    // Draws the item and its children on their own, as the scene graph holds them, and counts the
    // light pixels (text on the dark theme) of the rows from top to bottom (excluded); -1 when
    // the drawing does not come.
    Q_INVOKABLE int lightPixelsDrawn(QQuickItem *item, int top, int bottom) const
    {
        if (item == nullptr)
            return -1;
        const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
        if (!result)
            return -1;
        QEventLoop loop;
        connect(result.data(), &QQuickItemGrabResult::ready, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (result->image().isNull())
            loop.exec();
        const QImage image = result->image().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            return -1;
        int count = 0;
        for (int y = qMax(0, top); y < qMin(bottom, image.height()); ++y)
            for (int x = 0; x < image.width(); ++x)
            {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) > 128 && qGray(pixel) > 128)
                    ++count;
            }
        return count;
    }
    QMetaObject::Connection m_documentWatch;
    qint64 m_documentChanges = 0;

    // The plugin sends one message, its payload written out in hexadecimal (blanks allowed).
    Q_INVOKABLE void sendPayload(const QString &hex)
    {
        const QByteArray bytes = QByteArray::fromHex(QString(hex).remove(QLatin1Char(' ')).toLatin1());
        peer->send(FakePluginPeer::Bytes(bytes.begin(), bytes.end()));
    }
    // The payloads of that opcode the program sent to the plugin, in order, in hexadecimal without
    // blanks.
    Q_INVOKABLE QStringList sentPayloads(int opcode) const
    {
        QStringList payloads;
        for (const FakePluginPeer::Bytes &payload : peer->framesWithOpcode(uint16_t(opcode)))
            payloads.append(QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(payload.data()), qsizetype(payload.size())).toHex()));
        return payloads;
    }
};

class Setup : public QObject
{
    Q_OBJECT
    ScreenTest m_screenTest;
    PictureServer m_pictureServer;
    TickThread m_tickThread;

public slots:
    void applicationAvailable()
    {
        m_screenTest.settingsFolder = std::make_unique<TemporarySettingsFolder>();
        m_screenTest.api = webapitest::startFake();
        FakePluginPeer::Options options;
        options.answer = FakePluginPeer::Answer::Never;
        m_screenTest.peer = std::make_unique<FakePluginPeer>(options);
        m_screenTest.service = keychaintest::uniqueService(QStringLiteral("screens"));
        {
            auto raw = m_screenTest.settingsFolder->raw();
            raw->setValue(QStringLiteral("zemra/port"), m_screenTest.peer->port());
            raw->setValue(QStringLiteral("webapi/host"), m_screenTest.api->hostAndPort());
            raw->setValue(QStringLiteral("webapi/ca_certificates"), webapitest::certificates().authorityFile);
        }
        // The working folders go to the settings' temporary folder.
        QDir::setCurrent(QFileInfo(m_screenTest.settingsFolder->file()).path());
        BackEnd::create(qApp, m_screenTest.service);
        m_tickThread.start();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlEngineSetup::prepare(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("screenTest"), &m_screenTest);
        QObject::connect(engine, &QQmlEngine::quit, &m_screenTest, [this] { ++m_screenTest.m_quitRequests; });
        engine->rootContext()->setContextProperty(QStringLiteral("pictureServer"), &m_pictureServer);
    }

    void cleanupTestCase()
    {
        m_tickThread.quit();
        m_tickThread.wait();
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        BackEnd::closeLink();
        BackEnd::stop();
        for (const char *key : {"network/refresh_token", "network/password"})
            keychaintest::remove(m_screenTest.service, QString::fromLatin1(key));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(pilot_ui_screens, Setup)
#include "main.moc"
