#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "PilotCoreUIProtocol.h"

// Where the web API lists the desktop program's software files for one simulator type that a
// pilot core reports: one software id per release branch (release, beta, alpha).
class SoftwareDownloadEndpoint : public QObject
{
    Q_OBJECT

public:
    // `apiBase`: the web API's HTTPS address (scheme, host and port) that the URLs are made on.
    SoftwareDownloadEndpoint(PilotCoreUIProtocol::SimulatorType simulatorType, int releaseId, int betaId,
                             int alphaId, const QUrl &apiBase, QObject *parent = nullptr);

    PilotCoreUIProtocol::SimulatorType simulatorType() const { return m_simulatorType; }
    int releaseId() const { return m_releaseId; }
    int betaId() const { return m_betaId; }
    int alphaId() const { return m_alphaId; }

    QUrl releaseUrl() const { return filesUrl(m_releaseId); }
    QUrl betaUrl() const { return filesUrl(m_betaId); }
    QUrl alphaUrl() const { return filesUrl(m_alphaId); }
    // The file list of the branch a version text belongs to: "a" at its end an alpha, "b" a beta,
    // anything else a release.
    QUrl urlForVersion(const QString &version) const;
    // That file list's latest download.
    QUrl downloadUrlForVersion(const QString &version) const;

private:
    QUrl filesUrl(int softwareId) const;

    PilotCoreUIProtocol::SimulatorType m_simulatorType;
    int m_releaseId;
    int m_betaId;
    int m_alphaId;
    QUrl m_apiBase;
};
