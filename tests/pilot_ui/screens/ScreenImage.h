#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class QWindow;

// A picture of a window as its screen shows it, read back from the platform (on X, the window's
// pixels on the X server), for the documents to read pixel by pixel: the same reading functions
// as the image of Qt Quick Test's grabImage.
class ScreenImage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int width READ width CONSTANT)
    Q_PROPERTY(int height READ height CONSTANT)

public:
    explicit ScreenImage(QImage image) : m_image(std::move(image)) {}

    // The window's pixels now (a null picture when the platform gives none).
    static ScreenImage *grab(QWindow *window);

    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    Q_INVOKABLE bool isNull() const { return m_image.isNull(); }
    Q_INVOKABLE int red(int x, int y) const;
    Q_INVOKABLE int green(int x, int y) const;
    Q_INVOKABLE int blue(int x, int y) const;
    // Saves the picture as a PNG file.
    Q_INVOKABLE bool save(const QString &path) const;
    // Whether the other picture holds the same pixels.
    Q_INVOKABLE bool sameAs(QObject *other) const;

private:
    QImage m_image;
};
