#pragma once

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

// The user's settings folder moved into a temporary folder for one test, so the store under test
// and an independent QSettings both use a file that nothing else touches.
class TemporarySettingsFolder
{
public:
    TemporarySettingsFolder()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_folder.path());
    }

    // The file the program's settings live in.
    QString file() const { return m_folder.path() + QStringLiteral("/PilotClient/XELT Pilot Client.conf"); }

    // An independent view of that file, as another program (or the next start) sees it.
    std::unique_ptr<QSettings> raw() const { return std::make_unique<QSettings>(file(), QSettings::IniFormat); }

    QByteArray bytes() const
    {
        QFile contents(file());
        return contents.open(QIODevice::ReadOnly) ? contents.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_folder;
};

// Every Qt message written while it exists (all levels), also passed on to the previous handler.
class MessageCapture
{
public:
    MessageCapture()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
        s_previous = m_previous;
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }

    QStringList messages() const { return s_messages; }
    bool anyContains(const QString &text) const
    {
        for (const QString &message : s_messages)
        {
            if (message.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_messages.append(message);
        if (s_previous != nullptr)
            s_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};
