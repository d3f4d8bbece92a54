#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made with the
// openssl program into a folder of the caller's (keys readable by their owner only). The fake web
// API serves with the server certificate; a client that trusts the authority's certificate
// accepts it, one that does not gets the usual untrusted-certificate errors.
struct TestCertificates
{
    QString authorityFile;         // PEM: the authority's certificate
    QString serverCertificateFile; // PEM: the server certificate
    QString serverKeyFile;         // PEM: the server's private key
    QSslCertificate authority;
    QSslCertificate serverCertificate;
    QSslKey serverKey;

    bool isNull() const { return authority.isNull() || serverCertificate.isNull() || serverKey.isNull(); }

    // Makes a new authority and server certificate in the folder (which must exist), valid from
    // now for the given number of days. On failure the result is null and *error says why.
    static TestCertificates create(const QString &folder, int days = 2, QString *error = nullptr);

    // Loads a set that create() made earlier in the folder; null when a file is missing or bad.
    static TestCertificates load(const QString &folder, QString *error = nullptr);
};
