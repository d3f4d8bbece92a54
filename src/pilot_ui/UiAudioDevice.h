#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One audio device of the plugin's machine, as the device pickers show it. The UI-link client makes
// one per device of the plugin's device list, without an object parent, and hands the lists to the
// device list models, which take them over.
class UiAudioDevice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Audio devices come from the plugin")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool input READ input CONSTANT)
    Q_PROPERTY(bool output READ output CONSTANT)
    Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY selectedChanged)

public:
    UiAudioDevice(const QString &id, const QString &name, bool input, bool output, bool selected,
                  QObject *parent = nullptr);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    bool input() const { return m_input; }
    bool output() const { return m_output; }
    bool selected() const { return m_selected; }
    // Stores the flag and signals only when it changes.
    void setSelected(bool selected);

signals:
    void selectedChanged();

private:
    const QString m_id;
    const QString m_name;
    const bool m_input;
    const bool m_output;
    bool m_selected;
};

Q_DECLARE_METATYPE(QList<UiAudioDevice *>)
