#include "ExternalUIConfiguration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DefaultKeys.h"
#include "WebApiDefaults.h"

ExternalUIConfiguration *sExternalUIConfiguration = nullptr;

namespace
{
const QString AddressKey = QStringLiteral("zemra/address");
const QString KeyKey = QStringLiteral("zemra/key");
const QString PortKey = QStringLiteral("zemra/port");
const QString UserIdKey = QStringLiteral("network/user_id");
const QString PasswordKey = QStringLiteral("network/password");
const QString RefreshTokenKey = QStringLiteral("network/refresh_token");
const QString UseVoiceKey = QStringLiteral("network/use_voice");
const QString HideRatingKey = QStringLiteral("network/hide_adm_sup_rating");
const QString CallsignKey = QStringLiteral("network/callsign");
const QString MtlAircraftKey = QStringLiteral("network/mtl_aircraft");
const QString MtlVariantKey = QStringLiteral("network/mtl_variant");
const QString ShowEmittingKey = QStringLiteral("settings/showEmittingStationName");
const QString AlertTaskbarKey = QStringLiteral("settings/alertTaskbarEnabled");
const QString WebApiHostKey = QStringLiteral("webapi/host");
const QString StatusHostKey = QStringLiteral("webapi/status_host");
const QString ClientIdentifierKey = QStringLiteral("webapi/client_id");
const QString ClientSecretKey = QStringLiteral("webapi/client_secret");
const QString CertificateAuthoritiesKey = QStringLiteral("webapi/ca_certificates");
const QString FlightPlanFilingUrlKey = QStringLiteral("web/flight_plan_filing_url");

QString orDefault(const QString &value, const char *fallback)
{
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

constexpr int DefaultUseVoice = 1;

// The voice mode stored as a number 0 to 2; anything else gives the default.
int readVoiceMode(const QVariant &value)
{
    bool ok = false;
    const int mode = value.toString().trimmed().toInt(&ok);
    return ok && mode >= 0 && mode <= 2 ? mode : DefaultUseVoice;
}

// A flag stored as true/false or 1/0 (any case, blanks around); anything else gives the default.
bool readFlag(const QVariant &value, bool fallback)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}
} // namespace

ExternalUIConfiguration::ExternalUIConfiguration(QObject *parent)
    : ExternalUIConfiguration(QString::fromLatin1(KeychainService), parent)
{
}

ExternalUIConfiguration::ExternalUIConfiguration(const QString &keychainService, QObject *parent)
    : QObject(parent), m_settings(QStringLiteral("PilotClient"), QStringLiteral("XELT Pilot Client")),
      m_secrets(keychainService)
{
    restrictFileToOwner();
    connect(&m_secrets, &SecretStore::unavailable, this, &ExternalUIConfiguration::keychainUnavailable);
    connect(&m_secrets, &SecretStore::writeFinished, this, &ExternalUIConfiguration::dropPlainCopyIfKept);
    // Secrets handed to the keychain just before the program ends are still written.
    if (QCoreApplication::instance() != nullptr)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { m_secrets.waitForWrites(); });
}

ExternalUIConfiguration::~ExternalUIConfiguration()
{
    // Writes still under way end first (a plain copy the keychain takes leaves the file); nothing
    // of the keychain reaches this object once its members are going.
    if (m_secrets.writing() && QCoreApplication::instance() != nullptr)
        m_secrets.waitForWrites();
    disconnect(&m_secrets, nullptr, this, nullptr);
}

void ExternalUIConfiguration::restrictFileToOwner()
{
    // The file is made before the settings library first writes it, so it is never readable by
    // others, not even for a moment; the library keeps the mode of the file it replaces.
    const QString path = m_settings.fileName();
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
    {
        qWarning("Settings file %s cannot be opened: %s", qUtf8Printable(path), strerror(errno));
        return;
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

QString ExternalUIConfiguration::loadSecret(const QString &key, bool trim)
{
    const std::optional<QString> kept = m_secrets.read(key);
    QString value = kept.value_or(QString());
    m_plainCopies.remove(key);
    if (!m_settings.contains(key))
        return value;

    QString old = m_settings.value(key).toString();
    if (trim)
        old = old.trimmed();
    if (old.isEmpty() || (kept && !kept->isEmpty()))
    {
        // Nothing to keep, or the keychain has a value of its own, which wins.
        m_settings.remove(key);
        return value;
    }
    // The plain copy serves this run; it leaves the file only once the keychain has taken it
    // (without a keychain it stays: removing it would lose it for good).
    m_plainCopies.insert(key, old);
    if (kept)
    {
        m_secrets.write(key, old);
        dropPlainCopyIfKept(key);
    }
    return old;
}

void ExternalUIConfiguration::saveSecret(const QString &key, const QString &value)
{
    m_secrets.write(key, value);
    const auto plain = m_plainCopies.constFind(key);
    if (plain == m_plainCopies.constEnd())
    {
        m_settings.remove(key);
        return;
    }
    if (*plain != value)
    {
        // The value in use is another one now (signed out, another password, a new refresh
        // token): the old plain copy is of no more use.
        dropPlainCopy(key);
        return;
    }
    dropPlainCopyIfKept(key);
}

void ExternalUIConfiguration::dropPlainCopyIfKept(const QString &key)
{
    const auto plain = m_plainCopies.constFind(key);
    if (plain != m_plainCopies.constEnd() && m_secrets.holds(key, *plain))
        dropPlainCopy(key);
}

void ExternalUIConfiguration::dropPlainCopy(const QString &key)
{
    m_plainCopies.remove(key);
    m_settings.remove(key);
}

void ExternalUIConfiguration::loadConfiguration()
{
    // A write of an earlier save still under way would be read as the old value.
    m_secrets.waitForWrites();

    m_address = m_settings.value(AddressKey).toString().trimmed();
    m_authorizationKey = m_settings.value(KeyKey).toString().trimmed();
    m_networkUserId = m_settings.value(UserIdKey).toString().trimmed();
    // The password is kept exactly as typed: blanks around it belong to it.
    m_networkPassword = loadSecret(PasswordKey, false);
    m_refreshToken = loadSecret(RefreshTokenKey, true);
    m_useVoice = readVoiceMode(m_settings.value(UseVoiceKey, DefaultUseVoice));
    m_hideAdmSupRating = readFlag(m_settings.value(HideRatingKey, false), false);
    {
        QMutexLocker lock(&m_callsignMutex);
        m_callsign = m_settings.value(CallsignKey).toString().trimmed().toUpper();
    }
    m_mtlAircraft = m_settings.value(MtlAircraftKey).toString();
    m_mtlVariant = m_settings.value(MtlVariantKey).toString();
    m_showEmittingStationName = readFlag(m_settings.value(ShowEmittingKey, false), false);
    m_alertTaskbarEnabled = readFlag(m_settings.value(AlertTaskbarKey, true), true);
    m_webApiHost = m_settings.value(WebApiHostKey).toString().trimmed();
    m_serviceStatusHost = m_settings.value(StatusHostKey).toString().trimmed();
    m_webApiClientIdentifier = m_settings.value(ClientIdentifierKey).toString().trimmed();
    m_webApiClientSecret = m_settings.value(ClientSecretKey).toString().trimmed();
    m_webApiCertificateAuthorities = m_settings.value(CertificateAuthoritiesKey).toString().trimmed();
    m_flightPlanFilingUrl = m_settings.value(FlightPlanFilingUrlKey).toString().trimmed();
    bool isNumber = false;
    const int port = m_settings.value(PortKey).toString().trimmed().toInt(&isNumber);
    m_uiLinkPort = isNumber && port >= 1 && port <= 65535 ? quint16(port) : DefaultUiLinkPort;
}

void ExternalUIConfiguration::saveConfiguration()
{
    m_settings.setValue(AddressKey, m_address.trimmed());
    m_settings.setValue(KeyKey, m_authorizationKey.trimmed());
    m_settings.setValue(UserIdKey, m_networkUserId.trimmed());
    // The secrets go to the keychain only; a copy an older program left in the file goes once
    // the keychain has it.
    saveSecret(PasswordKey, m_networkPassword);
    saveSecret(RefreshTokenKey, m_refreshToken.trimmed());
    m_settings.setValue(UseVoiceKey, m_useVoice);
    m_settings.setValue(HideRatingKey, m_hideAdmSupRating);
    m_settings.setValue(CallsignKey, lastCallsign().trimmed().toUpper());
    m_settings.setValue(MtlAircraftKey, m_mtlAircraft);
    m_settings.setValue(MtlVariantKey, m_mtlVariant);
    m_settings.setValue(ShowEmittingKey, m_showEmittingStationName);
    m_settings.setValue(AlertTaskbarKey, m_alertTaskbarEnabled);
}

QString ExternalUIConfiguration::address() const
{
    return m_address.isEmpty() ? QStringLiteral("127.0.0.1") : m_address;
}

QString ExternalUIConfiguration::authorizationKey() const
{
    return m_authorizationKey.isEmpty() ? QString::fromLatin1(DefaultKeys::UiLinkKey) : m_authorizationKey;
}

QString ExternalUIConfiguration::webApiHost() const { return orDefault(m_webApiHost, WebApiDefaults::Host); }

QString ExternalUIConfiguration::serviceStatusHost() const
{
    return orDefault(m_serviceStatusHost, WebApiDefaults::StatusHost);
}

QString ExternalUIConfiguration::webApiClientIdentifier() const
{
    return orDefault(m_webApiClientIdentifier, WebApiDefaults::ClientIdentifier);
}

QString ExternalUIConfiguration::webApiClientSecret() const
{
    return orDefault(m_webApiClientSecret, WebApiDefaults::ClientSecret);
}

QString ExternalUIConfiguration::flightPlanFilingUrl() const
{
    const QUrl url(m_flightPlanFilingUrl, QUrl::StrictMode);
    const bool web = url.isValid() && !url.host().isEmpty() &&
                     (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    return web ? url.toString() : QString::fromLatin1(DefaultFlightPlanFilingUrl);
}

QString ExternalUIConfiguration::lastCallsign() const
{
    QMutexLocker lock(&m_callsignMutex);
    return m_callsign;
}

void ExternalUIConfiguration::setCallsign(const QString &callsign)
{
    QMutexLocker lock(&m_callsignMutex);
    m_callsign = callsign;
}
