// Runs the fake web API on loopback until interrupted, for the demo and for trying the desktop
// program by hand. It prints where it listens and the certificate authority to trust, then one
// line per request (method, path and status; never a token, a password or a body).
//   xelt_web_api [--address A] [--port N] [--certificates DIR] [--fixtures DIR]
//                [--user-token-lifetime S] [--client-token-lifetime S] [--address-file FILE]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

#include <sys/signalfd.h>
#include <unistd.h>

#include "FakeWebApi.h"

namespace
{
// Flushes after each line because stdout is buffered in blocks when it goes to a pipe or file, and
// a reader there would otherwise wait for the address.
void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Never returns, so callers carry on below the check without an else branch.
[[noreturn]] void failWith(const QString &text)
{
    std::fprintf(stderr, "xelt_web_api: %s\n", qPrintable(text));
    std::exit(1);
}

// Parses an option as whole seconds and ends the program when it isn't a number: "3600" gives
// 3600, "-1" is accepted and passed on, "1h" fails.
qint64 lifetime(const QCommandLineParser &parser, const QString &option)
{
    bool ok = false;
    const qint64 value = parser.value(option).toLongLong(&ok);
    if (!ok)
        failWith(QStringLiteral("--%1 needs a number of seconds (below 0: no expires_in)").arg(option));
    return value;
}
} // namespace

int main(int argc, char *argv[])
{
    // SIGINT and SIGTERM end the event loop (so the temporary folder is removed): blocked in every
    // thread from the start and read from a descriptor, never handled asynchronously.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking has to come before anything that may start a thread, since new threads inherit the
    // mask. An unblocked SIGINT or SIGTERM would end the process by default instead of waiting to
    // be read from the descriptor.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalDescriptor = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalDescriptor < 0)
        failWith(QStringLiteral("cannot watch for signals"));

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("xelt_web_api"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake web API of the network, on loopback, for tests and the demo."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("address"), QStringLiteral("Loopback address to listen on."), QStringLiteral("A"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Port (0: any free port)."), QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("certificates"),
         QStringLiteral("Folder of the certificate authority and server certificate: used when it holds them, "
                        "made there otherwise. Default: a temporary folder removed at exit."),
         QStringLiteral("DIR")},
        {QStringLiteral("fixtures"), QStringLiteral("Folder whose fixture files replace the built-in ones."),
         QStringLiteral("DIR")},
        {QStringLiteral("user-token-lifetime"), QStringLiteral("expires_in of user tokens, seconds."),
         QStringLiteral("S"), QStringLiteral("3600")},
        {QStringLiteral("client-token-lifetime"), QStringLiteral("expires_in of client tokens, seconds."),
         QStringLiteral("S"), QStringLiteral("3600")},
        {QStringLiteral("address-file"),
         QStringLiteral("File to write \"<address>:<port>\" to once listening."), QStringLiteral("FILE")},
    });
    parser.process(app);

    // Declared at the level of main() so that the folder lasts as long as the server and is
    // removed when main() returns.
    QTemporaryDir temporary;
    QString folder = parser.value(QStringLiteral("certificates"));
    if (folder.isEmpty())
    {
        if (!temporary.isValid())
            failWith(QStringLiteral("cannot make a temporary folder"));
        folder = temporary.path();
    }
    QString error;
    // No error pointer here, because finding nothing is the normal case for a new folder and
    // simply leads to create().
    TestCertificates certificates = TestCertificates::load(folder);
    if (certificates.isNull())
    {
        // create() refuses a folder that doesn't exist; mkpath() also succeeds when it is already
        // there.
        if (!QDir().mkpath(folder))
            failWith(QStringLiteral("cannot make %1").arg(folder));
        // Closes the folder to other users before any private key is written into it.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        certificates = TestCertificates::create(folder, 30, &error);
        if (certificates.isNull())
            failWith(error);
    }

    FakeWebApi api(certificates);
    // The folder is loaded only when the option was given; otherwise the built-in fixtures stay.
    if (parser.isSet(QStringLiteral("fixtures")) && !api.loadFixtures(parser.value(QStringLiteral("fixtures"))))
        failWith(api.errorString());
    api.setUserTokenLifetime(lifetime(parser, QStringLiteral("user-token-lifetime")));
    api.setClientTokenLifetime(lifetime(parser, QStringLiteral("client-token-lifetime")));

    bool portOk = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    const QHostAddress address(parser.value(QStringLiteral("address")));
    // The range check comes before the narrowing to 16 bits: 70000 parses, but would turn into
    // port 4464. Text such as "-1" or "abc" already fails to parse.
    if (!portOk || port > 65535)
        failWith(QStringLiteral("bad port"));
    if (!api.listen(address, quint16(port)))
        failWith(api.errorString());
    QObject::connect(&api, &FakeWebApi::logLine, [](const QString &line) { print(line); });

    // Printed after listen(), since with port 0 the actual port isn't settled before then.
    print(QStringLiteral("fake web API on %1").arg(api.hostAndPort()));
    print(QStringLiteral("certificate authority: %1").arg(certificates.authorityFile));
    if (parser.isSet(QStringLiteral("address-file")))
    {
        // QSaveFile writes to a temporary file and renames it on commit(), so a script waiting for
        // this file never sees half an address, and its appearance means the server is listening.
        QSaveFile file(parser.value(QStringLiteral("address-file")));
        if (!file.open(QIODevice::WriteOnly) || file.write(api.hostAndPort().toUtf8() + '\n') < 0 || !file.commit())
            failWith(QStringLiteral("cannot write %1").arg(file.fileName()));
    }

    // The notifier needs the application object and its event loop. A signal that came during
    // startup stays pending on the descriptor, so it stops the program as soon as exec() runs.
    QSocketNotifier stop(signalDescriptor, QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [signalDescriptor] {
        signalfd_siginfo received{};
        // Reads until nothing is left, for example when SIGINT and SIGTERM are both pending. The
        // descriptor is non-blocking, so the last read fails and ends the loop instead of hanging;
        // a repeated quit() does no harm.
        while (::read(signalDescriptor, &received, sizeof received) == sizeof received)
            QCoreApplication::quit();
    });
    // quit() makes exec() return 0, so stopping by signal counts as a normal exit, and returning
    // from main() runs the destructors.
    const int result = app.exec();
    ::close(signalDescriptor);
    return result;
}
