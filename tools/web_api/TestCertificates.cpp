/*
 * Drives the openssl command line to make a small test authority and a server certificate signed
 * by it, then reads the results back as Qt SSL objects. create() writes an extensions file, runs
 * three openssl commands in order and ends in load(), so both ways of getting a set go through the
 * same parsing and null check. The folder is the only state they share: the commands hand their
 * results to one another as files there. Failures travel as a null set, plus a text when the
 * caller passed an error pointer.
 */
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace
{
// Plain file names: openssl gets them as they are, with the folder as its working directory, while
// the Qt code joins them to the folder itself. load() needs only ca.pem, server.pem and
// server.key.
constexpr const char *AuthorityCertificateName = "ca.pem";
constexpr const char *AuthorityKeyName = "ca.key";
constexpr const char *ServerCertificateName = "server.pem";
constexpr const char *ServerKeyName = "server.key";
constexpr const char *ServerRequestName = "server.csr";
constexpr const char *ServerExtensionsName = "server.ext";

// Gives back false so that a bool function can report and return in one statement; a null error
// pointer drops the text.
bool fail(QString *error, const QString &text)
{
    if (error != nullptr)
        *error = text;
    return false;
}

bool runOpenssl(const QString &program, const QString &folder, const QStringList &arguments,
                QString *error)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // Merging stderr into stdout lets the single readAll() below pick up what openssl says about a
    // failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return fail(error, QStringLiteral("openssl did not start: %1").arg(process.errorString()));
    if (!process.waitForFinished(60000))
    {
        // The short wait after the kill lets the process end before the QProcess is destroyed.
        process.kill();
        process.waitForFinished(1000);
        return fail(error, QStringLiteral("openssl did not finish"));
    }
    // The exit code means something only after a normal exit, so a crash is tested for first. The
    // first argument, such as "req" or "x509", names the failed step.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(error, QStringLiteral("openssl %1 failed: %2")
                               .arg(arguments.value(0), QString::fromLocal8Bit(process.readAll())));
    return true;
}

// An unreadable file gives an empty array, which parses to a null certificate or key, so load()
// treats missing and malformed files alike.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
} // namespace

TestCertificates TestCertificates::create(const QString &folder, int days, QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty())
    {
        fail(error, QStringLiteral("the openssl program is not installed"));
        return TestCertificates();
    }
    const QDir dir(folder);
    if (!dir.exists())
    {
        fail(error, QStringLiteral("no folder %1").arg(folder));
        return TestCertificates();
    }

    QFile extensions(dir.filePath(QString::fromLatin1(ServerExtensionsName)));
    if (!extensions.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        fail(error, QStringLiteral("cannot write %1").arg(extensions.fileName()));
        return TestCertificates();
    }
    extensions.write("basicConstraints=critical,CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Closing flushes the text to disk before openssl, a separate process, reads it.
    extensions.close();

    const QString validity = QString::number(days);
    // Without -nodes openssl would ask for a passphrase to encrypt each key, and load() supplies
    // none when it reads one.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The order matters: first the self-signed authority, then the server's key and request, and
    // last the signing, which reads the files of both earlier steps. The explicit serial number
    // spares openssl a serial file.
    const QList<QStringList> steps = {
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{QStringLiteral("-keyout"), QString::fromLatin1(AuthorityKeyName), QStringLiteral("-out"),
                        QString::fromLatin1(AuthorityCertificateName), QStringLiteral("-days"), validity,
                        QStringLiteral("-subj"), QStringLiteral("/CN=XELT fake web API test authority"),
                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ecKey +
            QStringList{QStringLiteral("-keyout"), QString::fromLatin1(ServerKeyName), QStringLiteral("-out"),
                        QString::fromLatin1(ServerRequestName), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
        QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QString::fromLatin1(ServerRequestName), QStringLiteral("-CA"),
                    QString::fromLatin1(AuthorityCertificateName), QStringLiteral("-CAkey"),
                    QString::fromLatin1(AuthorityKeyName), QStringLiteral("-set_serial"), QStringLiteral("2"),
                    QStringLiteral("-days"), validity, QStringLiteral("-extfile"),
                    QString::fromLatin1(ServerExtensionsName), QStringLiteral("-out"),
                    QString::fromLatin1(ServerCertificateName)},
    };
    for (const QStringList &step : steps)
    {
        if (!runOpenssl(program, folder, step, error))
            return TestCertificates();
    }
    QFile::setPermissions(dir.filePath(QString::fromLatin1(AuthorityKeyName)), QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(dir.filePath(QString::fromLatin1(ServerKeyName)), QFile::ReadOwner | QFile::WriteOwner);
    return load(folder, error);
}

TestCertificates TestCertificates::load(const QString &folder, QString *error)
{
    const QDir dir(folder);
    TestCertificates result;
    result.authorityFile = dir.filePath(QString::fromLatin1(AuthorityCertificateName));
    result.serverCertificateFile = dir.filePath(QString::fromLatin1(ServerCertificateName));
    result.serverKeyFile = dir.filePath(QString::fromLatin1(ServerKeyName));
    result.authority = QSslCertificate(readFile(result.authorityFile), QSsl::Pem);
    result.serverCertificate = QSslCertificate(readFile(result.serverCertificateFile), QSsl::Pem);
    // The algorithm has to agree with the "ec" keys create() asks for; a key of another type would
    // come out null.
    result.serverKey = QSslKey(readFile(result.serverKeyFile), QSsl::Ec, QSsl::Pem);
    if (result.isNull())
    {
        fail(error, QStringLiteral("no usable certificates in %1").arg(folder));
        // A fresh object, so that a failed load doesn't hand out the file paths filled in above.
        return TestCertificates();
    }
    return result;
}
