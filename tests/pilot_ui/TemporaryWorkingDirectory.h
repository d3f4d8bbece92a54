#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

// A fresh temporary folder as the working directory, for as long as the object lives: the desktop
// program reads its user folders ("./data", "./sounds") relative to the working directory.
class TemporaryWorkingDirectory
{
public:
    TemporaryWorkingDirectory() : original(QDir::currentPath()) { entered = folder.isValid() && QDir::setCurrent(folder.path()); }
    ~TemporaryWorkingDirectory() { QDir::setCurrent(original); }
    TemporaryWorkingDirectory(const TemporaryWorkingDirectory &) = delete;
    TemporaryWorkingDirectory &operator=(const TemporaryWorkingDirectory &) = delete;

    bool isValid() const { return entered; }

    // Writes a file below the working directory, making its folder; false when that fails.
    static bool write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

private:
    QString original;
    QTemporaryDir folder;
    bool entered = false;
};
