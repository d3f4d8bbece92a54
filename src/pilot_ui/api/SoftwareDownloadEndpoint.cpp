/*
 * Builds file-list and download URLs by picking a software id from the last letter of a version
 * text and setting it into a fixed path on the API base.
 */
#include "SoftwareDownloadEndpoint.h"

SoftwareDownloadEndpoint::SoftwareDownloadEndpoint(PilotCoreUIProtocol::SimulatorType simulatorType, int releaseId,
                                                   int betaId, int alphaId, const QUrl &apiBase, QObject *parent)
    : QObject(parent), m_simulatorType(simulatorType), m_releaseId(releaseId), m_betaId(betaId), m_alphaId(alphaId),
      m_apiBase(apiBase)
{
}

QUrl SoftwareDownloadEndpoint::filesUrl(int softwareId) const
{
    QUrl url = m_apiBase;
    url.setPath(QStringLiteral("/v2/softwares/corvanta/%1/files").arg(softwareId));
    return url;
}

QUrl SoftwareDownloadEndpoint::urlForVersion(const QString &version) const
{
    if (version.endsWith(QLatin1Char('a')))
        return alphaUrl();
    if (version.endsWith(QLatin1Char('b')))
        return betaUrl();
    return releaseUrl();
}

QUrl SoftwareDownloadEndpoint::downloadUrlForVersion(const QString &version) const
{
    // Appended as text, so it extends the path only while the base has no query or fragment; id 7
    // ends in "/7/files/latest/download".
    return QUrl(urlForVersion(version).toString() + QStringLiteral("/latest/download"));
}
