/*
 * Copies a window's pixels from its screen into an RGB32 image for the readers to query. Outside
 * the image, and so everywhere in a null one, the colour readers give -1.
 */
#include "ScreenImage.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

ScreenImage *ScreenImage::grab(QWindow *window)
{
    QImage image;
    if (window != nullptr && window->screen() != nullptr)
        image = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // Has no parent, so the caller owns it.
    return new ScreenImage(std::move(image));
}

int ScreenImage::red(int x, int y) const
{
    return m_image.valid(x, y) ? qRed(m_image.pixel(x, y)) : -1;
}

int ScreenImage::green(int x, int y) const
{
    return m_image.valid(x, y) ? qGreen(m_image.pixel(x, y)) : -1;
}

int ScreenImage::blue(int x, int y) const
{
    return m_image.valid(x, y) ? qBlue(m_image.pixel(x, y)) : -1;
}

bool ScreenImage::save(const QString &path) const
{
    return m_image.save(path, "PNG");
}

bool ScreenImage::sameAs(QObject *other) const
{
    const auto *picture = qobject_cast<ScreenImage *>(other);
    // A null picture equals nothing, not even another null one.
    return picture != nullptr && !m_image.isNull() && picture->m_image == m_image;
}
